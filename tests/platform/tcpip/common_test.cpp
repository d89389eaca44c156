// The back-end independent part of the socket library: address texts and errors.
#include "platform/tcpip/backend.h"
#include "platform/tcpip/set_rule.h"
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
    uint32_t tenOneTwoThree;
    // The bytes are copied in, not written as a number, so the expectation holds on either byte
    // order; on a little-endian machine the value is 0x0302010A.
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
        // Set to 0 afresh for each case, so a refused text cannot pass or fail on what the case
        // before it left behind.
        uint32_t address = 0;
        EXPECT_EQ(tcpip::inet_pton(tcpip::AF_INET, c.text, &address), c.result)
            << "text \"" << c.text << "\"";
        EXPECT_EQ(address, c.address) << "text \"" << c.text << "\"";
    }
    uint32_t untouched = 7;
    // An unsupported family gives -1 and an error code, unlike a malformed text, which gives 0.
    // The 7 put in beforehand shows that the output is not touched.
    EXPECT_EQ(tcpip::inet_pton(10, "10.1.2.3", &untouched), -1);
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
            // The base bytes have one, two and three digits, so a wrong width or a dropped digit
            // in one place shifts the others and shows. Together the loops try 1024 addresses.
            uint8_t bytes[4] = {1, 22, 133, 4};
            bytes[place] = static_cast<uint8_t>(value);
            uint32_t address;
            std::memcpy(&address, bytes, sizeof address);
            char expected[16];
            std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
                          bytes[3]);
            ASSERT_STREQ(tcpip::inet_ntoa({address}), expected) << "place " << place;
        }
    }
}

TEST(InetNtoa, TextOfOneThreadSurvivesAnotherThreadsCalls) {
    // Keeps the bare pointer and makes no copy: the point is that the buffer behind it is not
    // shared with the other thread.
    const char* mine = tcpip::inet_ntoa({tcpip::inet_addr("192.0.2.1")});
    std::string theirs;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            // Copied into a string because the buffer belongs to the thread and must not be read
            // once the thread has ended.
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
    // Starts at -1 so that the 0 expected later can only come from the other thread having read
    // its own, still clean, error number.
    int seenByOther = -1;
    std::thread other([&] {
        seenByOther = tcpip::sock_errno();
        // Sets a different error over there; the EPERM recorded here has to survive it.
        tcpip::backend::Fail(ENXIO);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(tcpip::sock_errno(), EPERM);
}

// ---- What may be set (set_rule.h) --------------------------------------------------

uint32_t HostAddress(const char* dotted) {
    uint32_t n = tcpip::inet_addr(dotted);
    uint8_t b[4];
    std::memcpy(b, &n, sizeof b);
    // Each byte is widened before the shift; a plain uint8_t would become an int, in which 192
    // shifted by 24 does not fit.
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// eth0 192.0.2.1/24 and 240.1.0.1/24, eth1 198.51.100.1/31, lo 127.0.0.1/8, tun0
// 10.8.0.1/30 with no hardware address.
constexpr uint32_t ETH0 = 2;
constexpr uint32_t ETH1 = 3;
constexpr uint32_t LO = 1;
constexpr uint32_t TUN0 = 7;
// Index, name, whether it is the loopback, and the length of the hardware address. The loopback
// has a length of 6 like the Ethernet ones, so it has to be refused by its flag; tun0 is told by
// its 0.
const setrule::Interface RULE_INTERFACES[] = {
    {LO, "lo", true, 6},
    {ETH0, "eth0", false, 6},
    {ETH1, "eth1", false, 6},
    {TUN0, "tun0", false, 0},
};
const setrule::Prefix RULE_PREFIXES[] = {
    {LO, HostAddress("127.0.0.1"), 8},    {ETH0, HostAddress("192.0.2.1"), 24},
    {ETH0, HostAddress("240.1.0.1"), 24}, {ETH1, HostAddress("198.51.100.1"), 31},
    {TUN0, HostAddress("10.8.0.1"), 30},
};
const setrule::Host RULE_HOST = {RULE_INTERFACES, std::size(RULE_INTERFACES), RULE_PREFIXES,
                                 std::size(RULE_PREFIXES)};

using setrule::Route;
using setrule::Target;
constexpr bool SET = true;
constexpr bool DEL = false;
constexpr bool PROXY = true;
constexpr bool ORDINARY = false;
// The same number as the key in the NoDevice rows, so it is the target and not the key that tells
// an unresolved interface from an entry without one.
constexpr uint32_t NO_KEY = 0;

// One request with the verdict it must get. The error is a positive errno value, or 0 with an
// empty text when the request is accepted.
struct RuleCase {
    const char* address;
    bool set;
    Target target;
    uint32_t key;
    bool proxy;
    // The answer a route look-up is taken to have given. It is an input here, so the table does
    // not depend on the routes of the machine that runs the test.
    Route route;
    int error;
    const char* text;
};

const RuleCase RULE_CASES[] = {
    {"192.0.2.7", SET, Target::Interface, ETH0, ORDINARY, Route::Unicast, 0, ""},
    {"192.0.2.7", SET, Target::NoDevice, 0, PROXY, Route::Unicast, 0, ""},
    {"240.1.0.7", SET, Target::Interface, ETH0, ORDINARY, Route::Unicast, 0, ""},
    {"255.255.255.254", SET, Target::Interface, ETH0, ORDINARY, Route::Unicast, 0, ""},
    {"198.51.100.0", SET, Target::Interface, ETH1, ORDINARY, Route::Unicast, 0, ""}, // a /31's
    {"198.51.100.1", SET, Target::Interface, ETH1, ORDINARY, Route::Unicast, EADDRNOTAVAIL,
     "198.51.100.1 is an address of this host (eth1)"},
    {"192.0.2.255", SET, Target::Interface, ETH0, ORDINARY, Route::Broadcast, EADDRNOTAVAIL,
     "192.0.2.255 is the broadcast address of eth0"},
    {"192.0.2.0", SET, Target::Interface, ETH0, ORDINARY, Route::Unicast, EADDRNOTAVAIL,
     "192.0.2.0 is the network address of eth0"},
    {"240.1.0.255", SET, Target::Interface, ETH0, PROXY, Route::Unknown, EADDRNOTAVAIL,
     "240.1.0.255 is the broadcast address of eth0"},
    {"192.0.2.1", SET, Target::Interface, ETH0, ORDINARY, Route::Local, EADDRNOTAVAIL,
     "192.0.2.1 is an address of this host (eth0)"},
    {"192.0.2.1", SET, Target::Unresolved, NO_KEY, ORDINARY, Route::Local, EADDRNOTAVAIL,
     "192.0.2.1 is an address of this host (eth0)"},
    // Another interface's prefix is no reason, nor its address, but the no-device key
    // takes them all.
    {"192.0.2.1", SET, Target::Interface, ETH1, ORDINARY, Route::Unicast, 0, ""},
    {"192.0.2.1", SET, Target::NoDevice, 0, PROXY, Route::Local, EADDRNOTAVAIL,
     "192.0.2.1 is an address of this host (eth0)"},
    {"192.0.2.255", SET, Target::Interface, ETH1, ORDINARY, Route::Unicast, 0, ""},
    {"192.0.2.255", SET, Target::NoDevice, 0, PROXY, Route::Unknown, EADDRNOTAVAIL,
     "192.0.2.255 is the broadcast address of eth0"},
    {"10.8.0.0", SET, Target::NoDevice, 0, PROXY, Route::Unknown, EADDRNOTAVAIL,
     "10.8.0.0 is the network address of tun0"},
    {"0.1.2.3", SET, Target::Interface, ETH0, ORDINARY, Route::Unknown, EADDRNOTAVAIL,
     "0.1.2.3 is not a neighbour's address"},
    {"0.0.0.0", SET, Target::Unresolved, NO_KEY, ORDINARY, Route::Unknown, EADDRNOTAVAIL,
     "0.0.0.0 is not a neighbour's address"},
    {"127.0.0.5", SET, Target::Unresolved, NO_KEY, ORDINARY, Route::Local, EADDRNOTAVAIL,
     "127.0.0.5 is a loopback address"},
    {"224.0.0.5", SET, Target::Interface, ETH0, ORDINARY, Route::Multicast, EADDRNOTAVAIL,
     "224.0.0.5 is a multicast address"},
    {"239.255.255.255", SET, Target::Interface, ETH0, PROXY, Route::Unknown, EADDRNOTAVAIL,
     "239.255.255.255 is a multicast address"},
    {"255.255.255.255", SET, Target::Interface, ETH0, ORDINARY, Route::Broadcast, EADDRNOTAVAIL,
     "255.255.255.255 is a broadcast address"},
    // What the route look-up alone says.
    {"203.0.113.9", SET, Target::Interface, ETH1, ORDINARY, Route::Local, EADDRNOTAVAIL,
     "203.0.113.9 is an address of this host (eth1)"},
    {"203.0.113.9", SET, Target::Interface, ETH1, ORDINARY, Route::Broadcast, EADDRNOTAVAIL,
     "203.0.113.9 is the broadcast address of eth1"},
    {"203.0.113.9", SET, Target::Unresolved, NO_KEY, ORDINARY, Route::Unknown, 0, ""},
    // Keys: the no-device one means a proxy entry for sets and deletes alike; what an
    // interface can hold binds sets only, so that an entry planted there can go.
    {"192.0.2.7", SET, Target::NoDevice, 0, ORDINARY, Route::Unicast, EINVAL,
     "only a published entry can be without an interface"},
    {"192.0.2.7", DEL, Target::NoDevice, 0, ORDINARY, Route::Unknown, EINVAL,
     "only a published entry can be without an interface"},
    {"192.0.2.7", SET, Target::Interface, LO, PROXY, Route::Unicast, EOPNOTSUPP,
     "no entry on the loopback interface lo"},
    {"127.0.0.5", DEL, Target::Interface, LO, ORDINARY, Route::Unknown, 0, ""},
    {"10.8.0.2", DEL, Target::Interface, TUN0, ORDINARY, Route::Unknown, 0, ""},
    {"127.0.0.5", SET, Target::Interface, LO, ORDINARY, Route::Local, EADDRNOTAVAIL,
     "127.0.0.5 is a loopback address"},
    {"10.8.0.2", SET, Target::Interface, TUN0, ORDINARY, Route::Unicast, EOPNOTSUPP,
     "tun0 has no hardware address"},
    {"10.8.0.2", SET, Target::Interface, TUN0, PROXY, Route::Unicast, 0, ""},
    // A delete of any entry the stack can hold.
    {"192.0.2.255", DEL, Target::Interface, ETH0, ORDINARY, Route::Unknown, 0, ""},
    {"0.0.0.0", DEL, Target::NoDevice, 0, PROXY, Route::Unknown, 0, ""},
    {"224.0.0.5", DEL, Target::Interface, ETH0, ORDINARY, Route::Unknown, 0, ""},
    // An interface the host does not list is the back end's to refuse.
    {"192.0.2.7", SET, Target::Interface, 99, ORDINARY, Route::Unicast, 0, ""},
};

// Takes each row through the whole path: Judge decides, ErrorOf and Describe turn the verdict into
// a number and a text, and Remember stores it for arp_refusal_text.
TEST(SetRule, RefusesWhatIsNoNeighboursAndKeysThatSayOtherwise) {
    for (const RuleCase& c : RULE_CASES) {
        SCOPED_TRACE(std::string(c.address) + (c.set ? " set" : " delete") + " on key " +
                     std::to_string(c.key));
        setrule::Request request{c.set, HostAddress(c.address), c.target, c.key, c.proxy, c.route};
        setrule::Verdict verdict = setrule::Judge(request, RULE_HOST);
        EXPECT_EQ(setrule::ErrorOf(verdict.reason), c.error);
        // Longer than any text in the table, so nothing is cut here; the next test covers cutting.
        char text[96];
        setrule::Describe(verdict, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        // Remember returns the error negated, or 0 for an accepted request.
        EXPECT_EQ(setrule::Remember(verdict), -c.error);
        // The rows share one thread, so an accepted row after a refused one also shows that the
        // earlier text does not linger.
        EXPECT_STREQ(tcpip::arp_refusal_text(), c.text);
    }
}

TEST(SetRule, TextIsCutToItsBufferAndBelongsToTheCallingThread) {
    // Made by hand, without Judge, as just the wording and its storage are tested here.
    setrule::Verdict verdict{setrule::Reason::Broadcast, HostAddress("192.0.2.255"), "eth0"};
    char text[8];
    // Seven characters and the closing zero fill the buffer. The result is the length actually
    // written, not the length the full text would have had, as snprintf would report.
    EXPECT_EQ(setrule::Describe(verdict, text, sizeof text), 7u);
    EXPECT_STREQ(text, "192.0.2");
    EXPECT_EQ(setrule::Remember(verdict), -EADDRNOTAVAIL);
    // Filled in beforehand so that the empty string expected below proves that the other thread
    // did read its own text.
    std::string seenByOther = "unset";
    std::thread other([&] { seenByOther = tcpip::arp_refusal_text(); });
    other.join();
    EXPECT_EQ(seenByOther, "");
    // The remembered text is whole: the small buffer above limited only what Describe wrote into
    // it.
    EXPECT_STREQ(tcpip::arp_refusal_text(), "192.0.2.255 is the broadcast address of eth0");
    setrule::Forget();
    EXPECT_STREQ(tcpip::arp_refusal_text(), "");
}

} // namespace
