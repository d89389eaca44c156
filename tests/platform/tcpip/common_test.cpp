// The back-end independent part of the socket library: address texts and errors.
#include "platform/tcpip/tcpip.h"
#include "platform/tcpip/backend.h"
#include "tests/model/glibc_inet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

// Texts where a hand-written parser tends to part from the C library's.
const char* const TRICKY_ADDRESSES[] = {
    // The ordinary form and its limits.
    "1.2.3.4", "0.0.0.0", "10.1.2.3", "192.168.1.10", "255.255.255.254", "255.255.255.255",
    "256.1.1.1", "1.256.1.1", "1.1.256.1", "1.1.1.256", "999.1.1.1",
    // Fewer parts: the last one fills the remaining bytes.
    "1", "0", "4294967295", "4294967296", "1.16777215", "1.16777216", "1.2.65535", "1.2.65536",
    "10.1", "127.1", "192.168.257",
    // Octal and hexadecimal parts.
    "010.1.2.3", "0377.0.0.1", "0400.0.0.1", "08.1.2.3", "09", "00", "000000000000000000001",
    "0x0a.1.2.3", "0XFF.0xff.0Xff.0xFF", "0x100.1.1.1", "0x", "0x.1.2.3", "0xg", "0x1g",
    "0xffffffff", "0x100000000", "037777777777", "040000000000", "0x0000000000000000ff", "1.0x",
    "1.2.3.0x4",
    // Overflow far beyond 32 bits.
    "99999999999999999999999", "1.2.3.99999999999999999999",
    // Dots, signs and empty parts.
    "", ".", "1.", "1.2.3.", "1.2.3.4.", "1..2", ".1.2.3", "1.2.3.4.5", "-1", "1.-2.3.4",
    "+1.2.3.4", "1.+2.3.4",
    // What may follow the address: only after white space.
    "1.2.3.4 ", "1.2.3.4 junk", "1.2.3.4\tx", "1.2.3.4\n", "1.2.3.4\v", "1.2.3.4\f", "1.2.3.4\r",
    "1.2.3.4x", "1.2.3.4,", " 1.2.3.4", "\t1.2.3.4", "1.2.3.4\x80", "1.2.3.\x80",
    // Letters and bytes from 0x80 up.
    "abc.def.gh", "a.b.c.d", "1.2.3.a", "\xb1.2.3.4"};

TEST(InetAddr, AgreesWithTheCLibrary) {
    for (const char* text : TRICKY_ADDRESSES) {
        EXPECT_EQ(tcpip::inet_addr(text), GlibcInetAddr(text)) << "text \"" << text << "\"";
    }
}

TEST(InetAddr, BroadcastAddressEqualsTheFailureValue) {
    EXPECT_EQ(tcpip::inet_addr("255.255.255.255"), tcpip::INADDR_NONE);
    EXPECT_EQ(tcpip::inet_addr("1.2.3.4.5"), tcpip::INADDR_NONE);
}

TEST(InetNtoa, GivesTheBytesInMemoryOrder) {
    struct Case {
        uint32_t address;
        const char* text;
    };
    const Case cases[] = {{tcpip::inet_addr("192.168.1.10"), "192.168.1.10"},
                          {0, "0.0.0.0"},
                          {0xFFFFFFFF, "255.255.255.255"},
                          {tcpip::inet_addr("10.0.100.7"), "10.0.100.7"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(tcpip::inet_ntoa({c.address}), c.text);
    }
}

TEST(InetNtoa, TextOfOneThreadSurvivesAnotherThreadsCalls) {
    const char* mine = tcpip::inet_ntoa({tcpip::inet_addr("192.0.2.1")});
    std::string theirs;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            theirs = tcpip::inet_ntoa({tcpip::inet_addr("203.0.113.254")});
        }
    });
    other.join();
    EXPECT_STREQ(mine, "192.0.2.1");
    EXPECT_EQ(theirs, "203.0.113.254");
}

TEST(SockErrno, FailRecordsTheErrorForTheCallingThreadOnly) {
    EXPECT_EQ(tcpip::backend::Fail(EPERM), -1);
    EXPECT_EQ(errno, EPERM);
    int seenByOther = -1;
    std::thread other([&] {
        seenByOther = tcpip::sock_errno();
        tcpip::backend::Fail(ENXIO);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(tcpip::sock_errno(), EPERM);
}

} // namespace
