// The C library's address conversions, declared in plain types: <arpa/inet.h> declares
// names (inet_addr, in_addr, INADDR_NONE) that tcpip.h declares too, so it is included
// in libc_inet.cpp alone.
#pragma once

#include <cstdint>

namespace tcpip::libc {

// glibc's inet_addr: network byte order, or 0xFFFFFFFF when the text is no address.
uint32_t InetAddr(const char* text);
// glibc's inet_pton for AF_INET: 1 and the 4 bytes in dst, or 0 when the text is no
// dotted quad.
int InetPton4(const char* text, void* dst);

} // namespace tcpip::libc
