// The parts of the socket library that do not depend on the back end: address texts
// and the per-thread error value.
//
// Only platform/ headers and the C++ library here: the Linux networking headers
// declare the same names (inet_addr, in_addr, INADDR_NONE) as tcpip.h.
#include "platform/tcpip/backend.h"
#include "platform/tcpip/libc_inet.h"
#include "platform/tcpip/tcpip.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tcpip {

namespace {

constexpr size_t ADDRESS_BYTES = 4;
// "255.255.255.255" and its terminator.
constexpr size_t DOTTED_TEXT_SIZE = INET_NTOA_BUFFER;
constexpr size_t BYTE_DIGITS = 3;

thread_local int lastError = 0;
thread_local char dottedText[DOTTED_TEXT_SIZE];
thread_local arp_table_progress* tableWatch = nullptr;

// A byte's decimal digits, up to three, and how many: four bytes that are stored whole.
struct ByteText {
    char digits[BYTE_DIGITS];
    uint8_t length;
};
static_assert(sizeof(ByteText) == 4);

constexpr std::array<ByteText, 256> BYTE_TEXTS = [] {
    std::array<ByteText, 256> texts{};
    for (unsigned b = 0; b < texts.size(); ++b) {
        ByteText& t = texts[b];
        if (b >= 100) {
            t = {{static_cast<char>('0' + b / 100), static_cast<char>('0' + b / 10 % 10),
                  static_cast<char>('0' + b % 10)},
                 3};
        } else if (b >= 10) {
            t = {{static_cast<char>('0' + b / 10), static_cast<char>('0' + b % 10), 0}, 2};
        } else {
            t = {{static_cast<char>('0' + b), 0, 0}, 1};
        }
    }
    return texts;
}();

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
// Each byte's digits come from a table, stored four bytes at a time with no branch on
// how many there are (a branch the addresses of a table mispredict half the time).
char* inet_ntoa(in_addr address) {
    uint8_t bytes[ADDRESS_BYTES];
    std::memcpy(bytes, &address.s_addr, sizeof bytes);
    // At most three digits and a dot or the terminator a byte: always fits the 16, and
    // the last store of four, at most 12 bytes in, too.
    static_assert(DOTTED_TEXT_SIZE == ADDRESS_BYTES * (BYTE_DIGITS + 1));
    char text[DOTTED_TEXT_SIZE] = {};
    size_t length = 0;
    for (size_t i = 0; i < ADDRESS_BYTES; ++i) {
        const ByteText& t = BYTE_TEXTS[bytes[i]];
        std::memcpy(text + length, &t, sizeof t);
        length += t.length;
        text[length++] = i + 1 < ADDRESS_BYTES ? '.' : '\0';
    }
    std::memcpy(dottedText, text, sizeof text);
    return dottedText;
}

int sock_errno() {
    return lastError;
}

void arp_table_watch(arp_table_progress* progress) {
    tableWatch = progress;
}

namespace backend {

int Fail(int error) {
    lastError = error;
    errno = error;
    return -1;
}

TableProgress::TableProgress() : progress_(std::exchange(tableWatch, nullptr)) {
    Publish(0);
}

TableProgress::~TableProgress() {
    Publish(ARP_PROGRESS_ENDED | uint64_t{pass_} << ARP_PROGRESS_PASS_SHIFT | entries_);
}

void TableProgress::Written(uint32_t entries) {
    entries_ = entries;
    Publish(uint64_t{pass_} << ARP_PROGRESS_PASS_SHIFT | entries);
}

void TableProgress::NewPass() {
    if (progress_ == nullptr) {
        return;
    }
    pass_ = (pass_ + 1) & ARP_PROGRESS_PASS_MASK;
    Written(0);
    for (uint32_t seen; (seen = progress_->seen.load(std::memory_order_acquire)) != pass_;) {
        progress_->seen.wait(seen, std::memory_order_acquire);
    }
}

void TableProgress::Publish(uint64_t word) {
    if (progress_ != nullptr) {
        progress_->written.store(word, std::memory_order_release);
        progress_->written.notify_all();
    }
}

} // namespace backend

} // namespace tcpip
