// The parts of the socket library that do not depend on the back end: address texts
// and the per-thread error value.
//
// Only platform/ headers and the C++ library here: the Linux networking headers
// declare the same names (inet_addr, in_addr, INADDR_NONE) as tcpip.h.
#include "platform/tcpip/tcpip.h"
#include "platform/tcpip/backend.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tcpip {

namespace {

constexpr int ADDRESS_BYTES = 4;
constexpr uint64_t NUMBER_LIMIT = 0xFFFFFFFF;
// The largest value the last part may have, by the number of parts before it.
constexpr uint32_t LAST_PART_LIMIT[ADDRESS_BYTES] = {0xFFFFFFFF, 0xFFFFFF, 0xFFFF, 0xFF};
constexpr uint32_t BYTE_LIMIT = 0xFF;
// "255.255.255.255" and its terminator.
constexpr size_t DOTTED_TEXT_SIZE = 16;

thread_local int lastError = 0;
thread_local char dottedText[DOTTED_TEXT_SIZE];

// "C"-locale classes by byte value; a negative char (a byte from 0x80 up) is in none.
bool IsDecimal(char c) {
    return c >= '0' && c <= '9';
}
bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}
bool IsHex(char c) {
    return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexValue(char c) {
    if (IsDecimal(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

// One part of a dotted address, starting at a decimal digit, read as C reads an
// integer constant: "0x" or "0X" and at least one hex digit is hexadecimal, a
// leading 0 is octal, anything else decimal. A "0x" without a hex digit after it is
// the number 0 followed by the letter. Returns false when the value needs more than
// 32 bits; *text is left behind the last digit taken.
bool ReadPart(const char** text, uint32_t* value) {
    const char* p = *text;
    uint64_t number = 0;
    bool tooLarge = false;
    auto take = [&](uint64_t base, uint64_t digit) {
        number = number * base + digit;
        if (number > NUMBER_LIMIT) {
            tooLarge = true;
            number = NUMBER_LIMIT + 1; // keeps the sum from wrapping
        }
    };
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHex(p[2])) {
        for (p += 2; IsHex(*p); ++p) {
            take(16, static_cast<uint64_t>(HexValue(*p)));
        }
    } else if (p[0] == '0') {
        for (; IsOctal(*p); ++p) {
            take(8, static_cast<uint64_t>(*p - '0'));
        }
    } else {
        for (; IsDecimal(*p); ++p) {
            take(10, static_cast<uint64_t>(*p - '0'));
        }
    }
    *text = p;
    *value = static_cast<uint32_t>(number);
    return !tooLarge;
}

} // namespace

// The classic grammar: one to four parts separated by dots; every part but the last
// is one byte, the last fills the bytes that remain ("10.1" is 10.0.0.1). The text
// may go on after the address only behind a white-space character.
uint32_t inet_addr(const char* text) {
    uint8_t bytes[ADDRESS_BYTES] = {};
    int parts = 0; // parts stored before the last one
    const char* p = text;
    uint32_t value = 0;
    for (;;) {
        if (!IsDecimal(*p)) {
            return INADDR_NONE;
        }
        if (!ReadPart(&p, &value)) {
            return INADDR_NONE;
        }
        if (*p != '.') {
            break;
        }
        if (parts == ADDRESS_BYTES - 1 || value > BYTE_LIMIT) {
            return INADDR_NONE;
        }
        bytes[parts++] = static_cast<uint8_t>(value);
        ++p;
    }
    if (*p != 0 && !IsSpace(*p)) {
        return INADDR_NONE;
    }
    if (value > LAST_PART_LIMIT[parts]) {
        return INADDR_NONE;
    }
    // The last part fills the remaining bytes, its lowest byte last.
    for (int i = ADDRESS_BYTES - 1; i >= parts; --i) {
        bytes[i] = static_cast<uint8_t>(value & BYTE_LIMIT);
        value >>= 8;
    }
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

char* inet_ntoa(in_addr address) {
    uint8_t bytes[ADDRESS_BYTES];
    std::memcpy(bytes, &address.s_addr, sizeof bytes);
    // Written digit by digit: the refresh worker calls this once per entry of a table
    // that may hold ten thousand.
    char* out = dottedText;
    for (size_t i = 0; i < ADDRESS_BYTES; ++i) {
        unsigned value = bytes[i];
        if (value >= 100) {
            *out++ = static_cast<char>('0' + value / 100);
        }
        if (value >= 10) {
            *out++ = static_cast<char>('0' + value / 10 % 10);
        }
        *out++ = static_cast<char>('0' + value % 10);
        *out++ = i + 1 < ADDRESS_BYTES ? '.' : '\0';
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
