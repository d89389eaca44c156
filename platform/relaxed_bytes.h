// Byte-wise relaxed atomic access to texts that one thread writes while another reads.
//
// The refresh worker rewrites the snapshot's text slots while the window thread may be
// painting them. Every slot ends in a zero byte that is never overwritten, so a reader
// always finds a terminated text inside the slot; these helpers make each byte access
// an atomic one, so that the race is a defined (and ThreadSanitizer-quiet) one.
#pragma once

#include <cstddef>

namespace relaxed {

inline char LoadByte(const char* p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
inline void StoreByte(char* p, char value) {
    __atomic_store_n(p, value, __ATOMIC_RELAXED);
}

// Fills n bytes with zero.
inline void Clear(char* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        StoreByte(dst + i, 0);
    }
}

// Stores the text src, terminator included, at dst; src must fit.
inline void StoreText(char* dst, const char* src) {
    size_t i = 0;
    for (; src[i] != 0; ++i) {
        StoreByte(dst + i, src[i]);
    }
    StoreByte(dst + i, 0);
}

// Copies the text at src into dst, at most size - 1 bytes and a terminator; returns
// the length copied. size must be at least 1.
inline size_t LoadText(char* dst, const char* src, size_t size) {
    size_t i = 0;
    for (; i + 1 < size; ++i) {
        char c = LoadByte(src + i);
        if (c == 0) {
            break;
        }
        dst[i] = c;
    }
    dst[i] = 0;
    return i;
}

} // namespace relaxed
