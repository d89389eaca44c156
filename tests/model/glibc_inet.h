// The C library's own inet_addr, for comparing the socket library's with it. Kept in
// a file of its own: the C library's networking headers and tcpip.h share names.
#pragma once

#include <cstdint>

uint32_t GlibcInetAddr(const char* text);
