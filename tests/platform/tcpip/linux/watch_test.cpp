// Following the table on the Linux back end: the announcements' parser on datagrams made
// here, the watch's records of them, and against the kernel, in a namespace of the
// process's own, the watch, the dump with used ages and the read of one entry.
//
// Datagrams reach a watch as the kernel's when the test hands them in: recvmsg is
// interposed below and gives the watch's socket those first, from port 0.
#include "platform/tcpip/tcpip.h"

// tcpip.h's names are macros in the Linux headers below: taken before those come.
namespace stack {
// These are constexpr variables rather than macros, so each keeps tcpip.h's value after the Linux
// headers redefine the name on its right. New constants taken from tcpip.h under a clashing name
// belong here, above those includes.
constexpr int INET = tcpip::AF_INET;
constexpr int DGRAM = tcpip::SOCK_DGRAM;
constexpr int UDP = tcpip::IPPROTO_UDP;
constexpr uint32_t QUERY = tcpip::ARP_TABLE_QUERY;
// The flag byte, byte 15 of an entry, as the tests expect it: a permanent neighbour carries both
// bits, a stale one ATF_COM alone, a failed one 0.
constexpr uint8_t PERMANENT = tcpip::ATF_PERM | tcpip::ATF_COM;
constexpr uint8_t PUBLISHED = tcpip::ATF_PUBL | tcpip::ATF_PERM;
} // namespace stack

#include "platform/tcpip/linux/neigh.h"
#include "tests/support/netns_gtest.h"

#include <dlfcn.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr uint32_t KERNEL = 0;
// Written for a little-endian host, where the bytes lie in memory as C0 00 02 0A.
constexpr uint32_t ADDRESS = 0x0A0200C0;  // 192.0.2.10 in network order
constexpr uint32_t ADDRESS2 = 0x0B0200C0; // 192.0.2.11
constexpr int32_t IFINDEX = 3;
// The tests read an entry as address in bytes 0 to 3, interface key in 4 to 7, MAC in 8 to 13,
// used age in seconds in 14, flags in 15 and the interface's name from 16 on.
constexpr int ENTRY = tcpip::ARP_TABLE_ENTRY_LENGTH;
constexpr uint32_t OLD_AGE_SECONDS = 1000; // far past what byte 14 can hold

// A datagram built message by message.
class Datagram {
  public:
    // The defaults describe a complete, reachable neighbour, so a test names only what it changes.
    // Designated initialisers must follow the declaration order, so moving a field breaks the
    // callers that name it.
    struct Neigh {
        uint16_t type = RTM_NEWNEIGH;
        uint8_t family = AF_INET;
        uint8_t ndmFlags = 0;
        uint16_t state = NUD_REACHABLE;
        uint32_t address = ADDRESS;
        int32_t ifindex = IFINDEX;
        bool lladdr = true;
        uint32_t usedTicks = 0;
    };
    // With its defaults this makes a message of 68 bytes: 16 of header, 12 of ndmsg, 8 for the
    // address, 12 for the padded MAC and 20 for the cache info.
    Datagram& Add(const Neigh& n) {
        nlmsghdr* nlh = Begin(n.type);
        auto* ndm = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
        ndm->ndm_family = n.family;
        ndm->ndm_ifindex = n.ifindex;
        ndm->ndm_state = n.state;
        ndm->ndm_flags = n.ndmFlags;
        // The address is four bytes whatever the family says. The IPv6 and bridge messages of the
        // tests differ from an IPv4 one in the family field alone.
        mnl_attr_put(nlh, NDA_DST, sizeof n.address, &n.address);
        if (n.lladdr) {
            const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
            mnl_attr_put(nlh, NDA_LLADDR, sizeof mac, mac);
        }
        nda_cacheinfo cache{};
        cache.ndm_used = n.usedTicks;
        // The cache info has to stay the last attribute: the parser test finds it by counting back
        // from the message's end.
        mnl_attr_put(nlh, NDA_CACHEINFO, sizeof cache, &cache);
        return End(nlh);
    }
    // A link message; name as the IFLA_IFNAME payload of nameLength bytes (-1: none).
    Datagram& Link(uint16_t type, int32_t ifindex, const char* name, int nameLength) {
        nlmsghdr* nlh = Begin(type);
        auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = ifindex;
        // The length is given apart from the name so that a test can leave out the terminator or
        // exceed the interface name limit: "veth9" with 5 is unterminated, with 6 it is whole.
        if (nameLength >= 0) {
            mnl_attr_put(nlh, IFLA_IFNAME, static_cast<size_t>(nameLength), name);
        }
        return End(nlh);
    }
    Datagram& Link(uint16_t type, int32_t ifindex, const char* name) {
        return Link(type, ifindex, name, static_cast<int>(std::strlen(name) + 1));
    }
    // Each control type gets the same zeroed nlmsgerr as its body. An NLMSG_ERROR made here
    // therefore carries error 0, which netlink uses as an acknowledgement, and the parser is still
    // expected to refuse it.
    Datagram& Control(uint16_t type) {
        nlmsghdr* nlh = Begin(type);
        std::memset(mnl_nlmsg_put_extra_header(nlh, sizeof(nlmsgerr)), 0, sizeof(nlmsgerr));
        return End(nlh);
    }
    // The last message's bytes from offset changed by what alter does.
    template <typename Alter>
    Datagram& AlterLast(Alter alter) {
        // The length handed to alter runs from the last message's header to the datagram's end,
        // padding included. Changing nlmsg_len in there does not change the number of bytes, which
        // is how the tests make lengths that lie.
        alter(bytes_.data() + last_, bytes_.size() - last_);
        return *this;
    }
    Datagram& CutTo(size_t length) {
        bytes_.resize(length);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    nlmsghdr* Begin(uint16_t type) {
        // The message is built in place in a roomy tail that End cuts back to the length used. The
        // resize can move the buffer, so a header pointer from an earlier message is dead after
        // this; only the offset in last_ stays good.
        last_ = bytes_.size();
        bytes_.resize(last_ + MNL_SOCKET_BUFFER_SIZE);
        nlmsghdr* nlh = mnl_nlmsg_put_header(bytes_.data() + last_);
        nlh->nlmsg_type = type;
        nlh->nlmsg_pid = 4242; // the port of whoever made the change: never checked
        return nlh;
    }
    Datagram& End(nlmsghdr* nlh) {
        // Rounding up to netlink's alignment puts the next message where a reader that steps by
        // aligned lengths looks for it. The length is read from the header before the resize runs.
        bytes_.resize(last_ + MNL_ALIGN(nlh->nlmsg_len));
        return *this;
    }
    std::vector<uint8_t> bytes_;
    size_t last_ = 0;
};

nlmsghdr* Header(uint8_t* message) {
    return reinterpret_cast<nlmsghdr*>(message);
}

// -------------------------------------------------------------------------------------
// The parser alone

struct Seen {
    std::vector<NeighAnnouncement> all;
};
int Collect(const NeighAnnouncement& announcement, void* context) {
    static_cast<Seen*>(context)->all.push_back(announcement);
    return 0;
}

// The datagram read in a block of its own size, so that a read past it is seen.
int Parse(const std::vector<uint8_t>& bytes, uint32_t sender, Seen* seen) {
    // The builder's own vector keeps the spare capacity Begin asked for, and a read past the end
    // would land there unnoticed by a memory checker. For an empty datagram the length is 0 and
    // the pointer may be null.
    std::vector<uint8_t> copy(bytes);
    return neigh_read_announcements(copy.data(), copy.size(), sender, Collect, seen);
}

using Kind = NeighAnnouncementKind;

// A datagram is taken whole or not at all: in each row with a result other than 0 the callback
// must have seen nothing, even where a good message comes before the bad one. Messages of no
// interest are skipped without failing the rest.
TEST(LinuxAnnouncements, ParseHandsOnWholeDatagramsOnly) {
    struct Case {
        const char* name;
        Datagram datagram;
        uint32_t sender;
        int rc;
        std::vector<Kind> kinds;
    };
    Datagram good;
    good.Add({});
    Datagram twoThenCut; // a good message, then one whose length runs past the datagram
    // The second message is 68 bytes long and now claims 76, while the datagram ends at 136. The
    // first is valid, so a parser that handed messages on as it walked would already have reported
    // it.
    twoThenCut.Add({}).Add({.type = RTM_DELNEIGH}).AlterLast([](uint8_t* m, size_t) {
        Header(m)->nlmsg_len += 8;
    });
    Datagram cutAttribute; // the last attribute's length past its message
    // The message length stays right and only the attribute overruns: it starts at byte 48 and
    // claims 24 bytes, ending at 72 in a message of 68. Checking message lengths alone does not
    // find it.
    cutAttribute.Add({}).AlterLast([](uint8_t* m, size_t length) {
        auto* cache =
            reinterpret_cast<nlattr*>(m + length - NLA_ALIGN(NLA_HDRLEN + sizeof(nda_cacheinfo)));
        cache->nla_len += 4;
    });
    Datagram hugeLength;
    // Rounding this length up to a multiple of 4 in 32 bits wraps to 0, so a parser has to compare
    // the raw length with what is left before it aligns.
    hugeLength.Add({}).AlterLast([](uint8_t* m, size_t) { Header(m)->nlmsg_len = 0xFFFFFFFF; });
    Datagram shortNdmsg;
    // The header claims 26 bytes where the netlink header and ndmsg need 28. The bytes are all
    // there, so the length field alone decides.
    shortNdmsg.Add({}).AlterLast(
        [](uint8_t* m, size_t) { Header(m)->nlmsg_len = NLMSG_HDRLEN + sizeof(ndmsg) - 2; });
    std::vector<Case> cases = {
        {"a neighbour", good, KERNEL, 0, {Kind::NewNeighbour}},
        {"another process's", good, 999, RTNL_REPLY_DROPPED, {}},
        {"new, deleted, link, gone link",
         Datagram()
             .Add({})
             .Add({.type = RTM_DELNEIGH})
             .Link(RTM_NEWLINK, 5, "veth9")
             .Link(RTM_DELLINK, 5, "veth9"),
         KERNEL,
         0,
         {Kind::NewNeighbour, Kind::DeletedNeighbour, Kind::Link, Kind::DeletedLink}},
        {"IPv6 and bridge neighbours passed over",
         Datagram().Add({.family = AF_INET6}).Add({.family = AF_BRIDGE}).Add({}),
         KERNEL,
         0,
         {Kind::NewNeighbour}},
        {"an address and a no-op passed over",
         Datagram().Control(NLMSG_NOOP).Link(RTM_NEWADDR, 2, "x").Add({}),
         KERNEL,
         0,
         {Kind::NewNeighbour}},
        {"a link without a name", Datagram().Link(RTM_NEWLINK, 5, "", -1), KERNEL, 0, {Kind::Link}},
        {"a length past the datagram after a good message", twoThenCut, KERNEL, -EBADMSG, {}},
        {"length 0xFFFFFFFF", hugeLength, KERNEL, -EBADMSG, {}},
        {"an attribute past its message", cutAttribute, KERNEL, -EBADMSG, {}},
        {"a neighbour shorter than its header", shortNdmsg, KERNEL, -EBADMSG, {}},
        {"a header cut short", Datagram(good).CutTo(10), KERNEL, -EBADMSG, {}},
        {"empty", Datagram(), KERNEL, -EBADMSG, {}},
        {"an unterminated name",
         Datagram().Add({}).Link(RTM_NEWLINK, 5, "veth9", 5),
         KERNEL,
         -EBADMSG,
         {}},
        {"a name of 17 bytes",
         Datagram().Link(RTM_NEWLINK, 5, "abcdefghijklmnop", 17),
         KERNEL,
         -EBADMSG,
         {}},
        {"a link of index 0", Datagram().Link(RTM_NEWLINK, 0, "veth9"), KERNEL, -EBADMSG, {}},
        {"an error message", Datagram().Add({}).Control(NLMSG_ERROR), KERNEL, -EBADMSG, {}},
        {"a dump's end", Datagram().Control(NLMSG_DONE), KERNEL, -EBADMSG, {}},
        {"an overrun", Datagram().Control(NLMSG_OVERRUN), KERNEL, -ENOBUFS, {}},
    };
    // Each row gets a Seen of its own, and the kinds are compared in order, so an announcement
    // that is missing, extra or out of place fails the row as well as a wrong result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        EXPECT_EQ(Parse(c.datagram.Bytes(), c.sender, &seen), c.rc);
        std::vector<Kind> kinds;
        for (const NeighAnnouncement& a : seen.all) {
            kinds.push_back(a.kind);
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(LinuxAnnouncements, ParseGivesTheEntryAndTheLinksName) {
    Seen seen;
    Datagram d;
    // The age leaves the parser in the clock ticks it came in. The turn into seconds happens
    // later, and the watch tests check it there.
    d.Add({.state = NUD_STALE, .usedTicks = 12345}).Link(RTM_NEWLINK, 7, "lan0");
    ASSERT_EQ(Parse(d.Bytes(), KERNEL, &seen), 0);
    ASSERT_EQ(seen.all.size(), 2u);
    const NeighEntry& entry = seen.all[0].entry;
    EXPECT_EQ(entry.address, ADDRESS);
    EXPECT_EQ(entry.ifindex, IFINDEX);
    EXPECT_EQ(entry.state, NUD_STALE);
    EXPECT_TRUE(entry.hasCacheInfo);
    EXPECT_EQ(entry.usedTicks, 12345u);
    EXPECT_EQ(seen.all[1].ifindex, 7);
    EXPECT_TRUE(seen.all[1].hasName);
    EXPECT_STREQ(seen.all[1].name, "lan0");
}

} // namespace

// -------------------------------------------------------------------------------------
// Datagrams handed to the watch as the kernel's

namespace {

// What the watch's socket reads before the kernel's own: a datagram, or an error.
struct Injected {
    std::vector<uint8_t> bytes;
    int error; // 0: bytes
};
// The state shared by the tests and the recvmsg below. In its default form it changes nothing: the
// queue is empty and the age is 0, so each read goes to the real call unaltered.
struct Interposed {
    int fd = -1;
    std::deque<Injected> queue;
    // Counts errors as well as datagrams, so a test can tell that the watch went on reading after
    // a loss.
    int taken = 0; // of the queue, by the watch
    // Every neighbour message read from any netlink socket is made this old (0: as is),
    // used, confirmed and updated.
    uint32_t usedTicks = 0;
};
Interposed interposed;

// Rewrites the ages in place, message by message and attribute by attribute, so a test sees an
// entry 1000 seconds old without waiting. Sizes and other fields stay as the kernel wrote them.
void AgeNeighbours(uint8_t* bytes, size_t length) {
    for (size_t offset = 0; offset + NLMSG_HDRLEN <= length;) {
        auto* nlh = reinterpret_cast<nlmsghdr*>(bytes + offset);
        // A length below the header's, 0 for one, could leave the walk standing still. Comparing
        // with what is left, rather than adding to offset, keeps a huge length from wrapping.
        if (nlh->nlmsg_len < NLMSG_HDRLEN || nlh->nlmsg_len > length - offset) {
            return;
        }
        if (nlh->nlmsg_type == RTM_NEWNEIGH) {
            // Attributes begin after the aligned netlink header and ndmsg, at byte 28 of the
            // message.
            for (size_t a = NLMSG_SPACE(sizeof(ndmsg)); a + NLA_HDRLEN <= nlh->nlmsg_len;) {
                auto* attr = reinterpret_cast<nlattr*>(bytes + offset + a);
                // Without this an attribute of length 0 would never move the walk on.
                if (attr->nla_len < NLA_HDRLEN) {
                    break;
                }
                if (mnl_attr_get_type(attr) == NDA_CACHEINFO) {
                    auto* cache = static_cast<nda_cacheinfo*>(mnl_attr_get_payload(attr));
                    // All three, so that two reads a second apart still agree.
                    cache->ndm_used = interposed.usedTicks;
                    cache->ndm_confirmed = interposed.usedTicks;
                    cache->ndm_updated = interposed.usedTicks;
                }
                a += NLA_ALIGN(attr->nla_len);
            }
        }
        offset += NLMSG_ALIGN(nlh->nlmsg_len);
    }
}

} // namespace

// Defined in the test program with C linkage, this takes the place of the C library's function for
// dynamically resolved calls, those of libraries included. Every call in the process passes
// through here, so whatever matches neither the injected socket nor the ageing must go on
// unchanged.
extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
    using Real = ssize_t (*)(int, msghdr*, int);
    // RTLD_NEXT finds the definition after this one in the search order. Looking up plain recvmsg
    // by default could find this function again and recurse. The lookup is made once, at the first
    // call.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvmsg"));
    // The comparison works because a watch's handle is the descriptor of its socket. An emptied
    // queue lets the call through to the kernel. Queued datagrams do not make the socket readable
    // for poll, so tests that inject must read without polling first.
    if (fd == interposed.fd && !interposed.queue.empty()) {
        // Moved out before the pop, which destroys the element in the queue.
        Injected next = std::move(interposed.queue.front());
        interposed.queue.pop_front();
        ++interposed.taken;
        if (next.error != 0) {
            errno = next.error;
            return -1;
        }
        // The whole datagram goes into the first buffer without truncation, so a test must not
        // hand in more than the reader's buffer holds. The flags are cleared below for the same
        // reason: nothing is ever reported as cut.
        std::memcpy(message->msg_iov[0].iov_base, next.bytes.data(), next.bytes.size());
        auto* from = static_cast<sockaddr_nl*>(message->msg_name);
        *from = sockaddr_nl{};
        // The port stays 0 from the initialisation above, which marks the kernel as sender. The
        // 4242 in the messages' own headers has no part in that.
        from->nl_family = AF_NETLINK;
        message->msg_namelen = sizeof *from;
        message->msg_flags = 0;
        return static_cast<ssize_t>(next.bytes.size());
    }
    ssize_t n = real(fd, message, flags);
    // Only real reads are aged. Injected datagrams returned above keep the ages their test gave
    // them.
    if (n > 0 && interposed.usedTicks != 0) {
        AgeNeighbours(static_cast<uint8_t*>(message->msg_iov[0].iov_base), static_cast<size_t>(n));
    }
    return n;
}

namespace {

// A copy of one arp_change, with the address and the key lifted out of the entry's first eight
// bytes for easy comparison.
struct Change {
    uint32_t kind;
    uint32_t usedAge;
    uint32_t address;
    uint32_t key;
    std::vector<uint8_t> bytes;
};

// Drains the watch: it calls until a read brings fewer than max. When exactly max changes were
// waiting, one more call has to return 0, so this relies on arp_watch_read not blocking when there
// is nothing left.
std::vector<Change> ReadChanges(int w, int max = 64) {
    std::vector<Change> out;
    std::vector<tcpip::arp_change> changes(static_cast<size_t>(max));
    for (;;) {
        int n = tcpip::arp_watch_read(w, changes.data(), max);
        EXPECT_GE(n, 0) << "errno " << tcpip::sock_errno();
        for (int i = 0; i < n; ++i) {
            Change c{.kind = changes[i].kind,
                     .usedAge = changes[i].usedAge,
                     .address = 0,
                     .key = 0,
                     .bytes = {changes[i].entry, changes[i].entry + ENTRY}};
            // Copied rather than cast, since the entry is plain bytes and a uint32_t pointer into
            // it would break the aliasing rules.
            std::memcpy(&c.address, changes[i].entry, 4);
            std::memcpy(&c.key, changes[i].entry + 4, 4);
            out.push_back(c);
        }
        // A failed read gives -1, which also ends the loop here, after the expectation above has
        // recorded it.
        if (n < max) {
            return out;
        }
    }
}

std::vector<uint32_t> KindsOf(const std::vector<Change>& changes) {
    std::vector<uint32_t> kinds;
    for (const Change& c : changes) {
        kinds.push_back(c.kind);
    }
    return kinds;
}

// A watch whose socket reads the datagrams handed in first.
class LinuxWatchInjected : public ::testing::Test {
  protected:
    void SetUp() override {
        // In the machine's own namespace its real announcements would come in between.
        TAVNIK_REQUIRE_TEST_NAMESPACE();
        w_ = tcpip::arp_watch_open();
        ASSERT_GE(w_, 0) << "errno " << tcpip::sock_errno();
        // Set only after the open, which supplies the descriptor. The assignment also clears
        // anything an earlier test left behind.
        interposed = Interposed{};
        interposed.fd = w_;
    }
    void TearDown() override {
        // Cleared before the close: the descriptor's number can be given to another socket
        // afterwards, which would then be handed the leftovers.
        interposed = Interposed{};
        if (w_ >= 0) {
            EXPECT_EQ(tcpip::arp_watch_close(w_), 0);
        }
    }
    void Hand(const Datagram& d) { interposed.queue.push_back({d.Bytes(), 0}); }
    void HandError(int error) { interposed.queue.push_back({{}, error}); }
    // Only what was handed in, with the kernel's own left out (none is expected).
    std::vector<Change> Read(int max = 64) {
        size_t handed = interposed.queue.size();
        std::vector<Change> changes = ReadChanges(w_, max);
        EXPECT_TRUE(interposed.queue.empty() || max < static_cast<int>(handed))
            << "datagrams left unread";
        return changes;
    }
    int w_ = -1;
};

TEST_F(LinuxWatchInjected, EntriesComeAsADumpWritesThemWithUncappedAges) {
    // The kernel reports neighbour ages in these ticks. At 100 a second, 1000 seconds are 100000
    // ticks, which must come back as usedAge 1000 and as 255 in byte 14.
    const long tps = sysconf(_SC_CLK_TCK);
    Hand(Datagram()
             .Add({.state = NUD_PERMANENT,
                   .usedTicks = static_cast<uint32_t>(OLD_AGE_SECONDS * tps)})
             .Add({.type = RTM_DELNEIGH, .address = ADDRESS2})
             .Add({.state = NUD_NOARP}) // left out of a dump: gone
             .Add({.state = NUD_FAILED, .lladdr = false}));
    std::vector<Change> changes = Read();
    ASSERT_EQ(KindsOf(changes),
              (std::vector<uint32_t>{tcpip::ARP_CHANGE_ENTRY, tcpip::ARP_CHANGE_GONE,
                                     tcpip::ARP_CHANGE_GONE, tcpip::ARP_CHANGE_ENTRY}));
    EXPECT_EQ(changes[0].usedAge, OLD_AGE_SECONDS);
    EXPECT_EQ(changes[0].bytes[14], 255) << "byte 14 stops at 255";
    EXPECT_EQ(changes[0].bytes[15], stack::PERMANENT);
    EXPECT_EQ(changes[0].address, ADDRESS);
    EXPECT_EQ(changes[0].key, static_cast<uint32_t>(IFINDEX));
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(changes[0].bytes.data() + 8, mac, 6), 0);
    // Gone: address and key, nothing else.
    EXPECT_EQ(changes[1].address, ADDRESS2);
    EXPECT_EQ(changes[1].key, static_cast<uint32_t>(IFINDEX));
    EXPECT_EQ(changes[1].usedAge, tcpip::ARP_AGE_UNKNOWN);
    EXPECT_EQ(std::vector<uint8_t>(changes[1].bytes.begin() + 8, changes[1].bytes.end()),
              std::vector<uint8_t>(ENTRY - 8, 0));
    // The NOARP message used the default address, so the third change withdraws the entry that the
    // first one announced.
    EXPECT_EQ(changes[2].address, ADDRESS);
    tcpip::arp_entry_info info;
    // Byte 15 is 0 for a failed entry and so cannot tell why there is no MAC. The state in the
    // info part of the entry does.
    std::memcpy(&info, changes[3].bytes.data() + tcpip::ARP_ENTRY_INFO_OFFSET, sizeof info);
    EXPECT_EQ(info.state, tcpip::ARP_STATE_FAILED);
    EXPECT_EQ(changes[3].bytes[15], 0);
}

// What the watch cannot turn into an exact change becomes a LOST, which tells the caller to read
// the table again. Losses with nothing between them merge: two bad datagrams and a good one give
// one LOST and one ENTRY.
TEST_F(LinuxWatchInjected, LossesAndWhatCannotBeReadAreLost) {
    struct Case {
        const char* name;
        std::vector<Datagram> datagrams;
        std::vector<uint32_t> kinds;
    };
    Datagram cut;
    cut.Add({}).AlterLast([](uint8_t* m, size_t) { Header(m)->nlmsg_len += 4; });
    const uint32_t E = tcpip::ARP_CHANGE_ENTRY, L = tcpip::ARP_CHANGE_LOST,
                   K = tcpip::ARP_CHANGE_LINK;
    // The rows share one watch, and the rename stands last, after the row that needs interface 1
    // still known as lo. A rename brings a loss besides the link change, since entries carry the
    // interface's name and those already read hold the old one.
    std::vector<Case> cases = {
        {"a malformed datagram between two",
         {Datagram().Add({}), cut, Datagram().Add({})},
         {E, L, E}},
        {"two in a row, one loss", {cut, cut, Datagram().Add({})}, {L, E}},
        {"a proxy entry's deletion",
         {Datagram().Add({.type = RTM_DELNEIGH, .ndmFlags = NTF_PROXY})},
         {L}},
        {"a link of the name the watch knows", {Datagram().Link(RTM_NEWLINK, 1, "lo")}, {K}},
        {"a rename", {Datagram().Link(RTM_NEWLINK, 1, "renamed0")}, {K, L}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Datagram& d : c.datagrams) {
            Hand(d);
        }
        EXPECT_EQ(KindsOf(Read()), c.kinds);
        // Malformed datagrams count too: they must be consumed, not left to be met again.
        EXPECT_EQ(interposed.taken, static_cast<int>(c.datagrams.size()));
        interposed.taken = 0;
    }
}

TEST_F(LinuxWatchInjected, AProxyEntryComesAsADumpWritesIt) {
    // No interface, no state and no MAC, as for a proxy entry that belongs to no device. Index 0
    // must come out as ARP_KEY_NO_INTERFACE, and the cache info's 0 ticks as an unknown age, not
    // as one just used.
    Hand(Datagram().Add({.ndmFlags = NTF_PROXY, .state = 0, .ifindex = 0, .lladdr = false}));
    std::vector<Change> changes = Read();
    ASSERT_EQ(KindsOf(changes), std::vector<uint32_t>{tcpip::ARP_CHANGE_ENTRY});
    EXPECT_EQ(changes[0].key, tcpip::ARP_KEY_NO_INTERFACE);
    EXPECT_EQ(changes[0].bytes[15], stack::PUBLISHED);
    EXPECT_EQ(changes[0].usedAge, tcpip::ARP_AGE_UNKNOWN);
}

TEST_F(LinuxWatchInjected, AnOverrunDropsWhatWasQueuedBeforeIt) {
    // The datagrams after the error were queued before the loss: handed on after the
    // LOST they would undo the caller's new read.
    Hand(Datagram().Add({}));
    HandError(ENOBUFS);
    Hand(Datagram().Add({.address = ADDRESS2}));
    Hand(Datagram().Add({.address = ADDRESS2}));
    std::vector<Change> changes = Read();
    EXPECT_EQ(KindsOf(changes),
              (std::vector<uint32_t>{tcpip::ARP_CHANGE_ENTRY, tcpip::ARP_CHANGE_LOST}));
    // The first datagram, the error and the two after it. All four are taken in this one read, so
    // the dropped ones cannot turn up in a later one.
    EXPECT_EQ(interposed.taken, 4);
}

// One datagram can hold more changes than the caller has room for, and it cannot be put back into
// the socket, so the watch has to keep the rest and hand it on before reading the next.
TEST_F(LinuxWatchInjected, WhatMaxLeavesWaitsForTheNextRead) {
    Datagram three;
    three.Add({.address = 1}).Add({.address = 2}).Add({.address = 3});
    Hand(three);
    Hand(Datagram().Add({.address = 4}));
    std::vector<uint32_t> addresses;
    tcpip::arp_change change;
    // Four changes and the read that returns 0 need five rounds. The bound keeps a watch that
    // repeats itself from looping for ever.
    for (int i = 0; i < 6; ++i) {
        int n = tcpip::arp_watch_read(w_, &change, 1);
        ASSERT_GE(n, 0);
        if (n == 0) {
            break;
        }
        uint32_t address;
        std::memcpy(&address, change.entry, 4);
        addresses.push_back(address);
    }
    EXPECT_EQ(addresses, (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(LinuxWatch, CallsOnWhatIsNoWatch) {
    tcpip::arp_change change;
    int s = tcpip::socket(stack::INET, stack::DGRAM, stack::UDP);
    ASSERT_GE(s, 0);
    // A descriptor that is open but was not made by arp_watch_open must be refused like a closed
    // one.
    EXPECT_EQ(tcpip::arp_watch_read(s, &change, 1), -1) << "a socket is no watch";
    EXPECT_EQ(tcpip::sock_errno(), EBADF);
    EXPECT_EQ(tcpip::soclose(s), 0);
    int w = tcpip::arp_watch_open();
    ASSERT_GE(w, 0);
    EXPECT_EQ(tcpip::arp_watch_read(w, &change, 0), -1);
    EXPECT_EQ(tcpip::sock_errno(), EINVAL);
    EXPECT_EQ(tcpip::arp_watch_read(w, nullptr, 1), -1);
    EXPECT_EQ(tcpip::sock_errno(), EFAULT);
    EXPECT_EQ(tcpip::arp_watch_close(w), 0);
    // No descriptor is opened after the close, so the number still belongs to nothing when it is
    // used here and in the second close.
    EXPECT_EQ(tcpip::arp_watch_read(w, &change, 1), -1) << "closed";
    EXPECT_EQ(tcpip::sock_errno(), EBADF);
    EXPECT_EQ(tcpip::arp_watch_close(w), -1);
    EXPECT_EQ(tcpip::sock_errno(), EBADF);
}

// -------------------------------------------------------------------------------------
// Against the kernel

uint32_t KeyOf(const char* name) {
    // An entry's key is its interface's index. An unknown name gives 0.
    return if_nametoindex(name);
}

uint32_t Address(const char* text) {
    return netns::AddressOf(text);
}

// Reads until an announcement for address with kind last has come, or two seconds pass.
std::vector<Change> ReadUntil(int w, uint32_t address, uint32_t last) {
    std::vector<Change> all;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The poll waits at most 100 ms at a time, so the deadline is checked even when nothing
    // arrives. Its result is not needed, as a read with nothing waiting returns no changes. After
    // a timeout the callers' own expectations fail on what is missing.
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{w, POLLIN, 0};
        poll(&p, 1, 100);
        for (Change& c : ReadChanges(w)) {
            all.push_back(c);
        }
        for (const Change& c : all) {
            if (c.address == address && c.kind == last) {
                return all;
            }
        }
    }
    return all;
}

// Keeps the order of arrival, which the callers rely on when they look at the first and last
// change.
std::vector<Change> Of(const std::vector<Change>& changes, uint32_t address) {
    std::vector<Change> out;
    for (const Change& c : changes) {
        if (c.address == address && c.kind != tcpip::ARP_CHANGE_LINK) {
            out.push_back(c);
        }
    }
    return out;
}

struct Dump {
    int result;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> ages;
};
// The ages start out as a fill pattern, so a test can see which slots the query wrote.
Dump Query(uint32_t what) {
    Dump d{.result = 0,
           .bytes = std::vector<uint8_t>(tcpip::ARP_TABLE_LENGTH),
           .ages = std::vector<uint32_t>(tcpip::ARP_TABLE_MAX_ENTRIES, 0xABABABAB)};
    int s = tcpip::socket(stack::INET, stack::DGRAM, stack::UDP);
    EXPECT_GE(s, 0);
    d.result =
        tcpip::arp_table_query(s, what, d.bytes.data(), tcpip::ARP_TABLE_LENGTH, d.ages.data());
    EXPECT_GE(d.result, 0) << "errno " << tcpip::sock_errno();
    EXPECT_EQ(tcpip::soclose(s), 0);
    return d;
}
std::vector<uint8_t> EntryOf(const Dump& d, int i) {
    // The index may be one past the last entry, as the zero entry that ends the table is read this
    // way too.
    return {d.bytes.begin() + i * ENTRY, d.bytes.begin() + (i + 1) * ENTRY};
}

class LinuxWatchKernel : public netns::TwoLinkNamespace {};

TEST_F(LinuxWatchKernel, SeesAddReplaceAndDeleteOfIpNeigh) {
    // Opened before the first change, since a watch reports what happens from then on and not what
    // the table already holds.
    int w = tcpip::arp_watch_open();
    ASSERT_GE(w, 0) << "errno " << tcpip::sock_errno();
    const uint32_t a = Address("192.0.2.20");
    netns::CheckIp({"neigh", "add", "192.0.2.20", "lladdr", "02:00:00:00:00:01", "dev", "veth0",
                    "nud", "permanent"});
    netns::CheckIp({"neigh", "replace", "192.0.2.20", "lladdr", "02:00:00:00:00:02", "dev", "veth0",
                    "nud", "stale"});
    netns::CheckIp({"neigh", "del", "192.0.2.20", "dev", "veth0"});
    std::vector<Change> mine = Of(ReadUntil(w, a, tcpip::ARP_CHANGE_GONE), a);
    // The kernel may announce a further state while it deletes, so the test fixes the first two
    // changes and the last and allows others between them.
    ASSERT_GE(mine.size(), 3u);
    EXPECT_EQ(mine.front().kind, tcpip::ARP_CHANGE_ENTRY);
    EXPECT_EQ(mine.front().bytes[15], stack::PERMANENT);
    EXPECT_EQ(mine.front().bytes[13], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mine.front().bytes.data() + 16)), "veth0");
    EXPECT_EQ(mine[1].kind, tcpip::ARP_CHANGE_ENTRY);
    EXPECT_EQ(mine[1].bytes[13], 0x02) << "the replaced MAC";
    // The permanent bit must go with the replacement to stale.
    EXPECT_EQ(mine[1].bytes[15], tcpip::ATF_COM);
    EXPECT_EQ(mine.back().kind, tcpip::ARP_CHANGE_GONE);
    for (const Change& c : mine) {
        EXPECT_EQ(c.key, KeyOf("veth0"));
    }
    EXPECT_EQ(tcpip::arp_watch_close(w), 0);
}

TEST_F(LinuxWatchKernel, ARenameIsALinkAndALoss) {
    int w = tcpip::arp_watch_open();
    ASSERT_GE(w, 0);
    // Taken before the rename: the index survives it, the name does not.
    const uint32_t key = KeyOf("veth2");
    // Many kernels refuse to rename an interface that is up. This step sends a link message too,
    // so LINK may arrive more than once and the loop only looks for its presence.
    netns::CheckIp({"link", "set", "veth2", "down"});
    netns::CheckIp({"link", "set", "veth2", "name", "vethren"});
    // A LOST concerns no entry, and its address reads as 0.
    std::vector<Change> all = ReadUntil(w, 0, tcpip::ARP_CHANGE_LOST);
    bool link = false;
    bool lost = false;
    for (const Change& c : all) {
        link = link || (c.kind == tcpip::ARP_CHANGE_LINK && c.key == key);
        lost = lost || c.kind == tcpip::ARP_CHANGE_LOST;
    }
    EXPECT_TRUE(link);
    EXPECT_TRUE(lost);
    netns::CheckIp({"link", "set", "vethren", "name", "veth2"});
    EXPECT_EQ(tcpip::arp_watch_close(w), 0);
}

TEST_F(LinuxWatchKernel, AnOverrunIsOneLossAndWhatCameBeforeItIsGone) {
    int w = tcpip::arp_watch_open();
    ASSERT_GE(w, 0);
    // Far more announcements than the receive buffer holds, none read meanwhile.
    std::string batch;
    for (int i = 0; i < 8000; ++i) {
        batch += "neigh add 10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                 " lladdr 02:00:00:00:00:01 dev veth0 nud permanent\n";
    }
    netns::CheckIpBatch(batch);
    EXPECT_EQ(KindsOf(ReadChanges(w)), std::vector<uint32_t>{tcpip::ARP_CHANGE_LOST})
        << "the loss, and nothing queued before it";
    const uint32_t after = Address("192.0.2.30");
    // A fresh entry outside the batch's range shows that the watch goes on reporting after the
    // loss.
    netns::CheckIp({"neigh", "add", "192.0.2.30", "lladdr", "02:00:00:00:00:03", "dev", "veth0",
                    "nud", "permanent"});
    std::vector<Change> all = ReadUntil(w, after, tcpip::ARP_CHANGE_ENTRY);
    // Starts at 1 for the loss already read above, so a second LOST here would make it 2.
    int losses = 1;
    int batchAfterLoss = 0;
    bool sawAfter = false;
    for (const Change& c : all) {
        losses += c.kind == tcpip::ARP_CHANGE_LOST;
        // The address is in network order, so its first bytes in memory are the first octets on
        // any host, and 10 and 9 pick out the batch.
        const auto* b = reinterpret_cast<const uint8_t*>(&c.address);
        batchAfterLoss += losses > 0 && b[0] == 10 && b[1] == 9;
        sawAfter = sawAfter || (c.address == after && losses > 0);
    }
    EXPECT_EQ(losses, 1) << "one loss";
    EXPECT_EQ(batchAfterLoss, 0) << "announcements from before the loss after it";
    EXPECT_TRUE(sawAfter);
    EXPECT_EQ(tcpip::arp_watch_close(w), 0);
}

TEST_F(LinuxWatchKernel, TableQueryGivesProxiesAloneAndUncappedAges) {
    netns::CheckIp({"neigh", "add", "192.0.2.40", "lladdr", "02:00:00:00:00:04", "dev", "veth0",
                    "nud", "stale"});
    netns::CheckIp({"neigh", "add", "proxy", "192.0.2.41", "dev", "veth0"});
    netns::CheckIp({"neigh", "add", "proxy", "203.0.113.42"});
    const long tps = sysconf(_SC_CLK_TCK);
    // From here until it is set back to 0, each neighbour read from the kernel seems this old. All
    // the queries to be compared have to fall within that span.
    interposed.usedTicks = static_cast<uint32_t>(OLD_AGE_SECONDS * tps);
    Dump all = Query(tcpip::ARP_QUERY_ALL);
    Dump proxies = Query(tcpip::ARP_QUERY_PROXIES);
    ASSERT_EQ(all.result, 3);
    ASSERT_EQ(proxies.result, 2);
    // Neighbours come before proxies in the full dump, so index 0 is the stale entry and the
    // proxies stand at 1 and 2.
    EXPECT_EQ(all.ages[0], OLD_AGE_SECONDS);
    EXPECT_EQ(all.bytes[14], 255);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(EntryOf(proxies, i), EntryOf(all, 1 + i)) << "the full dump's proxies, in order";
        EXPECT_EQ(proxies.ages[i], tcpip::ARP_AGE_UNKNOWN);
        EXPECT_EQ(proxies.bytes[i * ENTRY + 15], stack::PUBLISHED);
    }
    EXPECT_EQ(proxies.ages[2], 0xABABABABu) << "no age beyond the entries";
    EXPECT_EQ(EntryOf(proxies, 2), std::vector<uint8_t>(ENTRY, 0)) << "the zero entry";
    // The dump os2_ioctl makes is the same, byte for byte.
    std::vector<uint8_t> plain(tcpip::ARP_TABLE_LENGTH);
    int s = tcpip::socket(stack::INET, stack::DGRAM, stack::UDP);
    ASSERT_EQ(tcpip::os2_ioctl(s, stack::QUERY, plain.data(), tcpip::ARP_TABLE_LENGTH), 3);
    // A query kind that does not exist. It is given the buffer just filled, which is compared
    // further down, so the refusal must also leave those entries as they were.
    EXPECT_EQ(tcpip::arp_table_query(s, 2, plain.data(), tcpip::ARP_TABLE_LENGTH, nullptr), -1);
    EXPECT_EQ(tcpip::sock_errno(), EINVAL);
    EXPECT_EQ(tcpip::soclose(s), 0);
    interposed.usedTicks = 0;
    // Only the entries and the zero one that ends them are compared, not the rest of the buffer.
    plain.resize(4 * ENTRY);
    all.bytes.resize(4 * ENTRY);
    EXPECT_EQ(plain, all.bytes) << "three entries and the zero one";
}

TEST_F(LinuxWatchKernel, EntryQueryReadsOneAsTheDumpDoes) {
    netns::CheckIp({"neigh", "add", "192.0.2.50", "lladdr", "02:00:00:00:00:05", "dev", "veth0",
                    "nud", "permanent"});
    netns::CheckIp({"neigh", "add", "192.0.2.51", "lladdr", "02:00:00:00:00:06", "dev", "veth0",
                    "nud", "noarp"});
    netns::CheckIp({"neigh", "add", "proxy", "192.0.2.52", "dev", "veth0"});
    netns::CheckIp({"neigh", "add", "proxy", "203.0.113.53"});
    const long tps = sysconf(_SC_CLK_TCK);
    interposed.usedTicks = static_cast<uint32_t>(OLD_AGE_SECONDS * tps);
    Dump dump = Query(tcpip::ARP_QUERY_ALL);
    // Four entries were added, two neighbours and two proxies.
    ASSERT_EQ(dump.result, 3) << "the NOARP entry is left out";
    const uint32_t veth0 = KeyOf("veth0");
    struct Case {
        const char* name;
        const char* address;
        uint32_t key;
        bool proxy;
        int result;
        int error;
        bool dumped; // equal to the dump's entry of that address
    };
    // The address, the interface and the proxy flag together choose an entry, so the same address
    // with the other flag is not found. A missing entry gives 0; only a key that cannot be right
    // gives -1 and an errno.
    const Case cases[] = {
        {"a neighbour", "192.0.2.50", veth0, false, 1, 0, true},
        {"a proxy of veth0", "192.0.2.52", veth0, true, 1, 0, true},
        {"a proxy of no interface", "203.0.113.53", tcpip::ARP_KEY_NO_INTERFACE, true, 1, 0, true},
        {"a missing neighbour", "192.0.2.59", veth0, false, 0, 0, false},
        {"a neighbour on the proxy's interface is none", "192.0.2.52", veth0, false, 0, 0, false},
        {"a missing proxy", "192.0.2.50", veth0, true, 0, 0, false},
        {"NOARP only: not held", "192.0.2.51", veth0, false, 0, 0, false},
        {"an interface that is none", "192.0.2.50", 9999, false, -1, ENODEV, false},
        {"no interface for a neighbour", "192.0.2.50", tcpip::ARP_KEY_NO_INTERFACE, false, -1,
         EINVAL, false},
    };
    int s = tcpip::socket(stack::INET, stack::DGRAM, stack::UDP);
    ASSERT_GE(s, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with a pattern so that rows without an entry can show that the buffer was left
        // alone, both for 0 and for -1.
        std::vector<uint8_t> entry(ENTRY, 0xA5);
        uint32_t age = 0xABABABAB;
        int rc = tcpip::arp_entry_query(s, Address(c.address), c.key, c.proxy, entry.data(), &age);
        EXPECT_EQ(rc, c.result);
        if (rc < 0) {
            EXPECT_EQ(tcpip::sock_errno(), c.error);
        }
        if (c.dumped) {
            int i = 0;
            // Looks for the dump's entry by its first four bytes, the address. Each address occurs
            // once in the dump, so the first match is the right one.
            while (i < dump.result && std::memcmp(&dump.bytes[i * ENTRY], entry.data(), 4) != 0) {
                ++i;
            }
            ASSERT_LT(i, dump.result);
            EXPECT_EQ(entry, EntryOf(dump, i));
            // Equal for the neighbour because both reads were aged alike, and for the proxies
            // because both give an unknown age.
            EXPECT_EQ(age, dump.ages[i]);
        } else {
            EXPECT_EQ(entry, std::vector<uint8_t>(ENTRY, 0xA5)) << "nothing written";
        }
    }
    interposed.usedTicks = 0;
    EXPECT_EQ(dump.ages[0], OLD_AGE_SECONDS);
    // The entry exists, so the null buffer alone is at fault, and EFAULT is expected rather than a
    // count of 1.
    EXPECT_EQ(tcpip::arp_entry_query(s, Address("192.0.2.50"), veth0, false, nullptr, nullptr), -1);
    EXPECT_EQ(tcpip::sock_errno(), EFAULT);
    EXPECT_EQ(tcpip::soclose(s), 0);
}

} // namespace
