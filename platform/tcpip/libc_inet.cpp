// The C library's inet_addr, behind libc_inet.h.
#include "platform/tcpip/libc_inet.h"

#include <arpa/inet.h>

namespace tcpip::libc {

uint32_t InetAddr(const char* text) {
    return ::inet_addr(text);
}

} // namespace tcpip::libc
