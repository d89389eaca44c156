// Interfaces by index and name, and `ip -batch` running beside a test, for the tests that
// include tcpip.h (whose names <net/if.h> and <sys/socket.h> define as macros).
#pragma once

#include <cstdint>
#include <string>

namespace links {

// The index of interface name, 0 when there is none.
uint32_t IndexOf(const std::string& name);
// The name of interface index, empty when there is none.
std::string NameOf(uint32_t index);

// `ip -batch FILE` started and left running: its process id, or -1.
int StartIpBatch(const std::string& file);
// Whether process pid has ended; its wait status in *status once it has. block waits for it.
bool Ended(int pid, int* status, bool block);
// Whether a wait status is that of a successful exit.
bool Succeeded(int status);

} // namespace links
