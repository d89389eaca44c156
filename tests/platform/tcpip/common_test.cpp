// The back-end independent part of the socket library: address texts and errors.
#include "platform/tcpip/backend.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// inet_addr is the C library's; what the program relies on of it.
TEST(InetAddr, ConvertsToNetworkOrderOrTheFailureValue) {
    struct Case {
        const char* text;
        uint32_t address;
    };
    const uint8_t bytes[] = {10, 1, 2, 3};
    // Copying the bytes gives network order on any host: the number is 0x0302010A on a
    // little-endian machine and 0x0A010203 on a big-endian one.
    uint32_t tenOneTwoThree;
    std::memcpy(&tenOneTwoThree, bytes, sizeof tenOneTwoThree);
    const Case cases[] = {
        {"10.1.2.3", tenOneTwoThree},
        {"255.255.255.255", tcpip::INADDR_NONE}, // the broadcast address cannot be told apart
        {"1.2.3.4.5", tcpip::INADDR_NONE},
        {"", tcpip::INADDR_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tcpip::inet_addr(c.text), c.address) << "text \"" << c.text << "\"";
    }
}

// inet_pton is the C library's too: a plain dotted quad, nothing inet_addr adds to it.
TEST(InetPton, TakesOnlyAPlainDottedQuad) {
    // Result is 1 for a converted text, 0 for one that is no address. The call with an unsupported
    // family further down gives -1.
    struct Case {
        const char* text;
        int result;
        uint32_t address;
    };
    const Case cases[] = {
        {"10.1.2.3", 1, tcpip::inet_addr("10.1.2.3")},
        {"255.255.255.255", 1, 0xFFFFFFFF},
        {"0.0.0.0", 1, 0},
        {"10.1.2.051", 0, 0}, // inet_addr: 10.1.2.41
        {"10.1", 0, 0},       // inet_addr: 10.0.0.1
        {"0x0a.1.2.3", 0, 0},
        {"10.1.2.3 ", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at zero, so for the refused texts the check also shows that nothing was written.
        uint32_t address = 0;
        EXPECT_EQ(tcpip::inet_pton(tcpip::AF_INET, c.text, &address), c.result)
            << "text \"" << c.text << "\"";
        EXPECT_EQ(address, c.address) << "text \"" << c.text << "\"";
    }
    uint32_t untouched = 7;
    EXPECT_EQ(tcpip::inet_pton(10, "10.1.2.3", &untouched), -1);
    // Read before other library calls can change the error.
    EXPECT_EQ(tcpip::sock_errno(), EAFNOSUPPORT);
    EXPECT_EQ(untouched, 7u);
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

// Every value of a byte in each of the four places, beside snprintf's text of it.
TEST(InetNtoa, EveryByteInEveryPlace) {
    for (int place = 0; place < 4; ++place) {
        for (unsigned value = 0; value < 256; ++value) {
            uint8_t bytes[4] = {1, 22, 133, 4};
            bytes[place] = static_cast<uint8_t>(value);
            uint32_t address;
            std::memcpy(&address, bytes, sizeof address);
            // Room for the longest text, 15 characters, and the terminating zero.
            char expected[16];
            std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
                          bytes[3]);
            ASSERT_STREQ(tcpip::inet_ntoa({address}), expected) << "place " << place;
        }
    }
}

TEST(InetNtoa, TextOfOneThreadSurvivesAnotherThreadsCalls) {
    // The pointer is kept on purpose and not copied: it must still show this thread's text after
    // the other thread's calls.
    const char* mine = tcpip::inet_ntoa({tcpip::inet_addr("192.0.2.1")});
    std::string theirs;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            // Copied while the thread is running, since its buffer may go when it ends.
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
    // Starts at -1, so the 0 expected below must have been read by the thread.
    int seenByOther = -1;
    std::thread other([&] {
        // Read before the thread's own Fail: this thread's EPERM must not be visible there.
        seenByOther = tcpip::sock_errno();
        tcpip::backend::Fail(ENXIO);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    // The other thread has recorded ENXIO by now, and this thread's error must be unchanged.
    EXPECT_EQ(tcpip::sock_errno(), EPERM);
}

} // namespace
