/*
 * Forwards to inet_addr, whose result is in network byte order.
 */
#include "tests/model/glibc_inet.h"

#include <arpa/inet.h>

uint32_t GlibcInetAddr(const char* text) {
    return inet_addr(text);
}
