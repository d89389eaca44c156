// The C library's inet_addr and inet_pton, behind libc_inet.h.
#include "platform/tcpip/libc_inet.h"

#include <arpa/inet.h>

namespace tcpip::libc {

uint32_t InetAddr(const char* text) {
    return ::inet_addr(text);
}

int InetPton4(const char* text, void* dst) {
    return ::inet_pton(AF_INET, text, dst);
}

} // namespace tcpip::libc
