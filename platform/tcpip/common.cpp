// The parts of the socket library that do not depend on the back end: address texts
// and the per-thread error value.
//
// Only platform/ headers and the C++ library here: the Linux networking headers
// declare the same names (inet_addr, in_addr, INADDR_NONE) as tcpip.h.
#include "platform/tcpip/backend.h"
#include "platform/tcpip/libc_inet.h"
#include "platform/tcpip/tcpip.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace tcpip {

namespace {

constexpr size_t ADDRESS_BYTES = 4;
// "255.255.255.255" and its terminator.
constexpr size_t DOTTED_TEXT_SIZE = 16;
constexpr size_t BYTE_DIGITS = 3;

thread_local int lastError = 0;
thread_local char dottedText[DOTTED_TEXT_SIZE];

} // namespace

uint32_t inet_addr(const char* text) {
    return libc::InetAddr(text);
}

int inet_pton(int af, const char* src, void* dst) {
    if (af != AF_INET) {
        return backend::Fail(EAFNOSUPPORT);
    }
    return libc::InetPton4(src, dst);
}

// Not glibc's inet_ntoa: it goes through snprintf, ten times slower over a full table.
char* inet_ntoa(in_addr address) {
    uint8_t bytes[ADDRESS_BYTES];
    std::memcpy(bytes, &address.s_addr, sizeof bytes);
    // At most three digits and a dot or the terminator a byte: always fits the 16.
    static_assert(DOTTED_TEXT_SIZE == ADDRESS_BYTES * (BYTE_DIGITS + 1));
    size_t length = 0;
    for (size_t i = 0; i < ADDRESS_BYTES; ++i) {
        char digits[BYTE_DIGITS];
        const char* const last =
            std::to_chars(digits, digits + BYTE_DIGITS, unsigned{bytes[i]}).ptr;
        for (const char* d = digits; d != last; ++d) {
            dottedText[length++] = *d;
        }
        dottedText[length++] = i + 1 < ADDRESS_BYTES ? '.' : '\0';
    }
    return dottedText;
}

int sock_errno() {
    return lastError;
}

namespace backend {

int Fail(int error) {
    lastError = error;
    errno = error;
    return -1;
}

} // namespace backend

} // namespace tcpip
