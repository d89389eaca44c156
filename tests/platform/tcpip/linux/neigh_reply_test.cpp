// The replies the rtnetlink layer survives.
//
// First on datagrams made here, read as the layer reads each one it receives: the
// faults the kernel seldom or never shows (a foreign sender, sequence or port, errors
// in NLMSG_ERROR and NLMSG_DONE, an interrupted dump, lengths that lie, cut messages
// and attributes, odd attribute lengths). A malformed datagram must end the answer
// with an error and hand on nothing of itself; no row may hang or crash the reader.
//
// Then against the kernel, in a namespace of the process's own: the kernel's real
// datagrams altered on their way in (recvmsg is interposed below), read by the socket
// library's own calls, which must fail with the layer's errno and leave the table the
// caller reads empty, or drop what is not the kernel's answer and read on.
#include "platform/tcpip/tcpip.h"

// tcpip.h's names are macros in the Linux headers below: taken before those come.
namespace stack {
// A namespace is no defence against a macro: once the Linux headders define AF_INET, the
// preprocessor would rewrite tcpip::AF_INET too.
constexpr int INET = tcpip::AF_INET;
constexpr int DGRAM = tcpip::SOCK_DGRAM;
constexpr int UDP = tcpip::IPPROTO_UDP;
constexpr uint32_t SET = tcpip::SIOCSARP;
constexpr uint32_t PERMANENT = tcpip::ATF_PERM | tcpip::ATF_COM;
} // namespace stack

#include "platform/tcpip/linux/neigh.h"
#include "tests/support/netns_gtest.h"

#include <dlfcn.h>
#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// SEQ and PORT belong to the request the reader is told it is waiting for; a message must carry
// both to count as its answer. Rows for foreign answers use a near miss such as SEQ + 1 = 7001.
constexpr uint32_t SEQ = 7000;
constexpr uint32_t PORT = 4242;
constexpr uint32_t KERNEL = 0;
constexpr uint32_t ADDRESS = 0x0A0200C0; // 192.0.2.10 in network order

// A datagram built message by message.
class Datagram {
  public:
    // The defaults make one entry that the reader lists. A row changes just the field it is about,
    // so a different outcome can be put down to that field. The lengths are payload sizes and must
    // stay within the buffers Add copies from: 16 bytes for the destination, 32 for each of the
    // other two.
    struct Neigh {
        uint16_t type = RTM_NEWNEIGH;
        uint16_t flags = NLM_F_MULTI;
        uint32_t seq = SEQ;
        uint32_t port = PORT;
        uint8_t family = AF_INET;
        uint8_t ndmFlags = 0;
        uint16_t state = NUD_PERMANENT;
        int dstLength = 4;
        int lladdrLength = 6;                        // -1: no NDA_LLADDR
        int cacheInfoLength = sizeof(nda_cacheinfo); // -1: no NDA_CACHEINFO
        uint32_t usedTicks = 0;
        uint32_t confirmedTicks = 0;
        uint32_t updatedTicks = 0;
        // Bytes after the attributes, counted in the message's length as they are.
        std::vector<uint8_t> tail;
    };

    Datagram& Add(const Neigh& n) {
        // With the defaults the message comes to 68 bytes: 16 of netlink header, 12 of ndmsg, 8
        // for NDA_DST, 12 for NDA_LLADDR (4 + 6, padded to a multiple of 4) and 20 for
        // NDA_CACHEINFO.
        nlmsghdr* nlh = Begin(n.type, n.flags, n.seq, n.port);
        auto* ndm = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
        ndm->ndm_family = n.family;
        ndm->ndm_ifindex = 3;
        ndm->ndm_state = n.state;
        ndm->ndm_flags = n.ndmFlags;
        uint8_t dst[16] = {};
        std::memcpy(dst, &ADDRESS, sizeof ADDRESS);
        mnl_attr_put(nlh, NDA_DST, static_cast<size_t>(n.dstLength), dst);
        if (n.lladdrLength >= 0) {
            uint8_t lladdr[32] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
            mnl_attr_put(nlh, NDA_LLADDR, static_cast<size_t>(n.lladdrLength), lladdr);
        }
        if (n.cacheInfoLength >= 0) {
            uint8_t info[32] = {};
            nda_cacheinfo cache{};
            cache.ndm_used = n.usedTicks;
            cache.ndm_confirmed = n.confirmedTicks;
            cache.ndm_updated = n.updatedTicks;
            std::memcpy(info, &cache, sizeof cache);
            mnl_attr_put(nlh, NDA_CACHEINFO, static_cast<size_t>(n.cacheInfoLength), info);
        }
        // The tail goes in raw, since mnl_attr_put would write a correct attribute header. The
        // attributes before it end on a multiple of 4, so its first byte lies just where the next
        // attribute is looked for.
        std::copy(n.tail.begin(), n.tail.end(),
                  static_cast<uint8_t*>(mnl_nlmsg_get_payload_tail(nlh)));
        // The exact count, not rounded up: a 2-byte tail makes the claimed length 70, while End
        // still pads the bytes to 72.
        nlh->nlmsg_len += static_cast<uint32_t>(n.tail.size());
        return End(nlh);
    }

    // An RTM_NEWROUTE answer: oifLength bytes of RTA_OIF (-1: none), a gateway or not.
    Datagram& Route(uint32_t oif, int oifLength, bool gateway, uint8_t family = AF_INET) {
        nlmsghdr* nlh = Begin(RTM_NEWROUTE, 0, SEQ, PORT);
        auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
        rtm->rtm_family = family;
        rtm->rtm_dst_len = 32;
        mnl_attr_put_u32(nlh, RTA_DST, ADDRESS);
        if (oifLength >= 0) {
            mnl_attr_put(nlh, RTA_OIF, static_cast<size_t>(oifLength), &oif);
        }
        if (gateway) {
            mnl_attr_put_u32(nlh, RTA_GATEWAY, ADDRESS);
        }
        return End(nlh);
    }

    // A message of type with payloadLength zero bytes of payload.
    Datagram& Bare(uint16_t type, size_t payloadLength) {
        nlmsghdr* nlh = Begin(type, 0, SEQ, PORT);
        // libmnl zeroes the payload and rounds its length up to a multiple of 4: asked for 2 bytes
        // it adds 4, and the message claims 20.
        mnl_nlmsg_put_extra_header(nlh, payloadLength);
        return End(nlh);
    }

    Datagram& Done(int error = 0, uint16_t flags = NLM_F_MULTI, uint32_t seq = SEQ) {
        nlmsghdr* nlh = Begin(NLMSG_DONE, flags, seq, PORT);
        std::memcpy(mnl_nlmsg_put_extra_header(nlh, sizeof error), &error, sizeof error);
        return End(nlh);
    }

    Datagram& Error(int error) {
        nlmsghdr* nlh = Begin(NLMSG_ERROR, 0, SEQ, PORT);
        // An error of 0 is how netlink acknowledges a request. The request header that follows the
        // code in nlmsgerr stays zero here.
        auto* err = static_cast<nlmsgerr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nlmsgerr)));
        err->error = error;
        return End(nlh);
    }

    // Message index (from 0) made to claim length bytes, whatever it holds.
    Datagram& Length(size_t index, uint32_t length) {
        // nlmsg_len is the first field of nlmsghdr, so the offset of a message is also that of its
        // length. Only the claim changes, not the bytes or the later offsets. The message must
        // have been added before, or at throws.
        std::memcpy(bytes.data() + starts.at(index), &length, sizeof length);
        return *this;
    }

    // A message whose header claims more than the datagram holds.
    Datagram& Cut() {
        Add({});
        // The last header still claims 68 bytes where 60 are left.
        bytes.resize(bytes.size() - 8);
        return *this;
    }

    Datagram& Garbage(size_t count) {
        bytes.insert(bytes.end(), count, 0xEE);
        return *this;
    }

    std::vector<uint8_t> bytes;

  private:
    nlmsghdr* Begin(uint16_t type, uint16_t flags, uint32_t seq, uint32_t port) {
        // Each message is built alone in a zeroed buffer, so padding and fields left unset are 0.
        // The pointer returned is into scratch and holds until the next Begin, so a message must
        // go through End before another is begun.
        scratch.assign(MNL_SOCKET_BUFFER_SIZE, 0);
        nlmsghdr* nlh = mnl_nlmsg_put_header(scratch.data());
        nlh->nlmsg_type = type;
        nlh->nlmsg_flags = flags;
        nlh->nlmsg_seq = seq;
        nlh->nlmsg_pid = port;
        return nlh;
    }
    Datagram& End(const nlmsghdr* nlh) {
        starts.push_back(bytes.size());
        bytes.insert(bytes.end(), scratch.data(), scratch.data() + NLMSG_ALIGN(nlh->nlmsg_len));
        return *this;
    }
    std::vector<uint8_t> scratch;
    std::vector<size_t> starts;
};

// A row that never returns fails at once, naming itself, instead of at ctest's timeout.
class Watchdog {
  public:
    explicit Watchdog(const char* what) {
        // row and the alarm belong to the whole process, so only one Watchdog may live at a time,
        // and the text must outlive it, since the handler reads it.
        row = what;
        std::signal(SIGALRM, Bark);
        alarm(LIMIT_SECONDS);
    }
    ~Watchdog() { alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    static constexpr unsigned LIMIT_SECONDS = 10;
    // Runs as a signal handler while the reader may be stuck anywhere, so it writes with write and
    // leaves with _exit, which are async-signal-safe, and keeps away from stdio and gtest. The
    // tests still to come in this process are not run.
    static void Bark(int) {
        const char message[] = "\nthe reader did not return: ";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        (void)!write(STDERR_FILENO, row, std::strlen(row));
        (void)!write(STDERR_FILENO, "\n", 1);
        _exit(1);
    }
    static inline const char* row = "";
};

// The bytes of a datagram, ending where a page the process may not touch begins: a read
// past them crashes the test in every build, not only under ASan. The start is aligned
// as the reader needs it, so up to 3 bytes of 0xA5 may follow the datagram.
class Guarded {
  public:
    // With a page of 4096 bytes, 68 bytes get room 4096 and start at 4028, so the last one lies
    // right against the forbidden page. With 71 bytes the start is rounded down from 4025 to 4024
    // and one filler byte follows. An empty datagram has room 0: start is then the forbidden page
    // itself, and reading even one byte faults.
    explicit Guarded(const std::vector<uint8_t>& bytes) : length(bytes.size()) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t room = (length + page - 1) / page * page;
        mapped = room + page;
        void* map =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        base = static_cast<uint8_t*>(map);
        EXPECT_EQ(mprotect(base + room, page, PROT_NONE), 0);
        start = base + ((room - length) & ~size_t{3});
        std::memset(base, 0xA5, room);
        std::copy(bytes.begin(), bytes.end(), start);
    }
    ~Guarded() { munmap(base, mapped); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    const uint8_t* data() const { return start; }
    size_t size() const { return length; }

  private:
    size_t length;
    size_t mapped;
    uint8_t* base;
    uint8_t* start;
};

struct Read {
    int result;
    NeighReply reply;
    std::vector<NeighEntry> entries;
};

// The datagrams one after the other as one answer, as neigh_dump reads them, with the
// watchdog on; stops at the first that does not give RTNL_REPLY_MORE.
Read ReadAnswer(const char* what, const std::vector<const Datagram*>& datagrams,
                uint32_t sender = KERNEL) {
    Watchdog watchdog(what);
    // The same reply goes to each call, since the reader keeps the interruption and the callback's
    // stop in it between datagrams. result stays -1 if the list is empty.
    Read read{.result = -1, .reply = {SEQ, PORT, false, 0}, .entries = {}};
    for (const Datagram* d : datagrams) {
        Guarded bytes(d->bytes);
        read.result = neigh_read_reply(
            &read.reply, bytes.data(), bytes.size(), sender,
            [](const NeighEntry& entry, void* context) {
                static_cast<std::vector<NeighEntry>*>(context)->push_back(entry);
                return 0;
            },
            &read.entries);
        if (read.result != RTNL_REPLY_MORE) {
            break;
        }
    }
    return read;
}

Read ReadOne(const char* what, const Datagram& datagram, uint32_t sender = KERNEL) {
    return ReadAnswer(what, {&datagram}, sender);
}

Datagram::Neigh With(void (*change)(Datagram::Neigh&)) {
    Datagram::Neigh n;
    change(n);
    return n;
}

// The tail is spelt out as attribute bytes: two of length, two of type, then the payload, low byte
// first. A tail beginning 20, 0 claims 20 bytes, the 4 of its own header included.
Datagram::Neigh WithTail(std::vector<uint8_t> tail) {
    Datagram::Neigh n;
    n.tail = std::move(tail);
    return n;
}

// handed counts the entries the callback saw. They are handed on only when the whole datagram has
// passed, so an error or an interruption mark after a good entry leaves 0, not 1. A dropped
// datagram is no failure: the caller can go on waiting for the real answer.
TEST(LinuxNeighReply, ReadTellsEndErrorsDropsAndInterruption) {
    struct Case {
        const char* what;
        Datagram datagram;
        uint32_t sender;
        int result;
        bool interrupted;
        size_t handed;
    };
    Datagram::Neigh interrupted = With([](auto& n) { n.flags = NLM_F_MULTI | NLM_F_DUMP_INTR; });
    // NLMSG_DONE or an NLMSG_ERROR of 0 ends the answer; without either the result is
    // RTNL_REPLY_MORE. The sender counts before the contents: an empty datagram from the kernel is
    // -EBADMSG in the next test, yet from sender 1 it is merely dropped. Sender 4242 is the same
    // number as PORT, so the socket's own port id does not pass for the kernel either.
    const Case cases[] = {
        {"entries then the end", Datagram().Add({}).Add({}).Done(), KERNEL, RTNL_REPLY_DONE, false,
         2},
        {"entries, more to come", Datagram().Add({}).Add({}), KERNEL, RTNL_REPLY_MORE, false, 2},
        {"only the end", Datagram().Done(), KERNEL, RTNL_REPLY_DONE, false, 0},
        {"an end without its result", Datagram().Add({}).Bare(NLMSG_DONE, 0), KERNEL,
         RTNL_REPLY_DONE, false, 1},
        {"an acknowledgement", Datagram().Add({}).Error(0), KERNEL, RTNL_REPLY_DONE, false, 1},
        {"a no-op passed over", Datagram().Bare(NLMSG_NOOP, 0).Add({}), KERNEL, RTNL_REPLY_MORE,
         false, 1},
        {"an entry marked interrupted", Datagram().Add({}).Add(interrupted).Done(), KERNEL,
         RTNL_REPLY_DONE, true, 0},
        {"the end marked interrupted", Datagram().Add({}).Done(0, NLM_F_MULTI | NLM_F_DUMP_INTR),
         KERNEL, RTNL_REPLY_DONE, true, 0},
        {"an error message", Datagram().Add({}).Error(-EPERM), KERNEL, -EPERM, false, 0},
        {"an error in the end", Datagram().Add({}).Done(-EINVAL), KERNEL, -EINVAL, false, 0},
        {"the kernel's answer from another sender", Datagram().Add({}).Done(), 4242,
         RTNL_REPLY_DROPPED, false, 0},
        {"an empty datagram from another sender", Datagram(), 1, RTNL_REPLY_DROPPED, false, 0},
        {"another request's answer", Datagram().Add(With([](auto& n) { n.seq = SEQ - 1; })).Done(),
         KERNEL, RTNL_REPLY_DROPPED, false, 0},
        {"another socket's answer", Datagram().Add(With([](auto& n) { n.port = PORT + 1; })),
         KERNEL, RTNL_REPLY_DROPPED, false, 0},
        {"another request's end", Datagram().Done(0, NLM_F_MULTI, SEQ + 1), KERNEL,
         RTNL_REPLY_DROPPED, false, 0},
        // Not ours, so not read at all: its lengths are nobody's concern here.
        {"another request's answer, malformed",
         Datagram().Add(With([](auto& n) { n.seq = SEQ + 1; })).Length(0, 0xFFFFFFFF), KERNEL,
         RTNL_REPLY_DROPPED, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read read = ReadOne(c.what, c.datagram, c.sender);
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.reply.interrupted, c.interrupted);
        EXPECT_EQ(read.entries.size(), c.handed);
    }
}

TEST(LinuxNeighReply, MalformedRepliesEndTheAnswerWithAnError) {
    struct Case {
        const char* what;
        Datagram datagram;
        int result;
    };
    // Length(0, ...) spoils the first message and Length(1, ...) the second; 15 is one byte under
    // the 16-byte header. -EBADMSG stands for contents that do not parse or hold no believable
    // errno: -5000 is beyond the 4095 Linux allows, and INT_MIN cannot be negated. A foreign
    // message is dropped when it comes first, but after one of ours it is -EPROTO. An overrun
    // notice is -ENOBUFS.
    const Case cases[] = {
        // mnl_nlmsg_ok compares the length as an int: -1 passed it and the walk stepped
        // 0 bytes for ever; -16 passed it and the walk stepped 4 GiB on.
        {"a length of 0xFFFFFFFF", Datagram().Add({}).Done().Length(0, 0xFFFFFFFF), -EBADMSG},
        {"a length of 0xFFFFFFF0", Datagram().Add({}).Done().Length(0, 0xFFFFFFF0), -EBADMSG},
        // Messages the reader passes over unread: nothing but the length check stops it.
        {"a no-op of length 0xFFFFFFFF",
         Datagram().Bare(NLMSG_NOOP, 0).Done().Length(0, 0xFFFFFFFF), -EBADMSG},
        {"a deletion notice of length 0xFFFFFFF0",
         Datagram().Add(With([](auto& n) { n.type = RTM_DELNEIGH; })).Done().Length(0, 0xFFFFFFF0),
         -EBADMSG},
        {"a later length of 0xFFFFFFFF", Datagram().Add({}).Add({}).Done().Length(1, 0xFFFFFFFF),
         -EBADMSG},
        {"a later length of 0xFFFFFFF0", Datagram().Add({}).Add({}).Done().Length(1, 0xFFFFFFF0),
         -EBADMSG},
        {"a message of length 0", Datagram().Add({}).Done().Length(1, 0), -EBADMSG},
        {"a length one short of a header", Datagram().Add({}).Done().Length(1, 15), -EBADMSG},
        {"a cut message", Datagram().Add({}).Cut(), -EBADMSG},
        {"bytes after the last message", Datagram().Add({}).Garbage(8), -EBADMSG},
        {"a remnant shorter than a header", Datagram().Add({}).Garbage(3), -EBADMSG},
        {"nothing", Datagram(), -EBADMSG},
        {"an entry too short for its header", Datagram().Add({}).Bare(RTM_NEWNEIGH, 4).Done(),
         -EBADMSG},
        // An NDA_PROBES that claims 20 bytes where 8 are left.
        {"a truncated attribute", Datagram().Add(WithTail({20, 0, NDA_PROBES, 0, 1, 0, 0, 0})),
         -EBADMSG},
        {"an attribute shorter than its header", Datagram().Add(WithTail({2, 0, NDA_PROBES, 0})),
         -EBADMSG},
        {"an attribute of length 0", Datagram().Add(WithTail({0, 0, NDA_PROBES, 0})), -EBADMSG},
        {"a remnant after the attributes", Datagram().Add(WithTail({0xEE, 0xEE})), -EBADMSG},
        {"an error message too short", Datagram().Add({}).Bare(NLMSG_ERROR, 4), -EBADMSG},
        {"an error that is no errno", Datagram().Add({}).Error(INT_MIN), -EBADMSG},
        {"a positive error", Datagram().Add({}).Error(5), -EBADMSG},
        {"an end whose error is no errno", Datagram().Add({}).Done(-5000), -EBADMSG},
        {"a later message of another request",
         Datagram().Add({}).Add(With([](auto& n) { n.seq = SEQ + 1; })), -EPROTO},
        {"a later message of another socket",
         Datagram().Add({}).Add(With([](auto& n) { n.port = 0; })), -EPROTO},
        {"an overrun notice", Datagram().Add({}).Bare(NLMSG_OVERRUN, 0), -ENOBUFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read read = ReadOne(c.what, c.datagram);
        EXPECT_EQ(read.result, c.result);
        EXPECT_TRUE(read.entries.empty()) << "a failed datagram handed on an entry";
    }
    // The reader's alignment is checked, not assumed.
    std::vector<uint8_t> shifted(1);
    // One byte into the vector the address is odd, and a netlink header needs a multiple of 4. The
    // datagram itself is a good one, so the -EINVAL can only be due to its place in memory, and it
    // stays distinct from the -EBADMSG of bad contents.
    Datagram good = Datagram().Add({}).Done();
    shifted.insert(shifted.end(), good.bytes.begin(), good.bytes.end());
    NeighReply reply{SEQ, PORT, false, 0};
    EXPECT_EQ(neigh_read_reply(
                  &reply, shifted.data() + 1, good.bytes.size(), KERNEL,
                  [](const NeighEntry&, void*) { return 0; }, nullptr),
              -EINVAL);
}

TEST(LinuxNeighReply, AttributeLengthsAreValidated) {
    struct Case {
        const char* what;
        Datagram::Neigh message;
        bool listed;
        uint8_t lladdrLength;
        bool macCopied;
        bool hasCacheInfo;
    };
    // A hardware address is reported with the length it claimed, but copied only when that is 6:
    // at 4, 8 or 32 bytes lladdr stays zero. Cache info counts at its full 16 bytes, so 8 and 20
    // are ignored without losing the entry. A destination that is not 4 bytes, an IPv6 entry or a
    // deletion notice is left out, and the answer still ends well.
    const Case cases[] = {
        {"a complete entry", {}, true, 6, true, true},
        {"an 8-byte hardware address", With([](auto& n) { n.lladdrLength = 8; }), true, 8, false,
         true},
        {"a 4-byte hardware address", With([](auto& n) { n.lladdrLength = 4; }), true, 4, false,
         true},
        {"a 32-byte hardware address", With([](auto& n) { n.lladdrLength = 32; }), true, 32, false,
         true},
        {"an empty hardware address", With([](auto& n) { n.lladdrLength = 0; }), true, 0, false,
         true},
        {"no hardware address", With([](auto& n) { n.lladdrLength = -1; }), true, 0, false, true},
        {"a short cache info", With([](auto& n) { n.cacheInfoLength = 8; }), true, 6, true, false},
        {"a long cache info", With([](auto& n) { n.cacheInfoLength = 20; }), true, 6, true, false},
        {"no cache info", With([](auto& n) { n.cacheInfoLength = -1; }), true, 6, true, false},
        {"a 16-byte destination", With([](auto& n) { n.dstLength = 16; }), false, 0, false, false},
        {"a 2-byte destination", With([](auto& n) { n.dstLength = 2; }), false, 0, false, false},
        {"an IPv6 entry", With([](auto& n) { n.family = AF_INET6; }), false, 0, false, false},
        {"a deletion notice", With([](auto& n) { n.type = RTM_DELNEIGH; }), false, 0, false, false},
        {"an attribute of a type we do not know",
         WithTail({8, 0, 0x7F, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}), true, 6, true, true},
    };
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t zero[6] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read read = ReadOne(c.what, Datagram().Add(c.message).Done());
        EXPECT_EQ(read.result, RTNL_REPLY_DONE);
        ASSERT_EQ(read.entries.size(), c.listed ? 1u : 0u);
        if (!c.listed) {
            continue;
        }
        const NeighEntry& e = read.entries[0];
        EXPECT_EQ(e.address, ADDRESS);
        EXPECT_EQ(e.ifindex, 3);
        EXPECT_EQ(e.lladdrLength, c.lladdrLength);
        // An address that was not copied must leave all six bytes 0, so a partial copy of a 4-byte
        // one would show here too.
        EXPECT_EQ(std::memcmp(e.lladdr, c.macCopied ? mac : zero, 6), 0);
        EXPECT_EQ(e.hasCacheInfo, c.hasCacheInfo);
    }
}

TEST(LinuxNeighReply, ReadReportsProxyStateAndAge) {
    Datagram::Neigh proxy;
    proxy.ndmFlags = NTF_PROXY;
    proxy.state = 0;
    proxy.lladdrLength = -1;
    proxy.cacheInfoLength = -1;
    Datagram::Neigh stale;
    stale.state = NUD_STALE;
    // Three different values, so that a mix-up of the fields would show; in nda_cacheinfo
    // ndm_confirmed comes before ndm_used.
    stale.usedTicks = 1234;
    stale.confirmedTicks = 6000;
    stale.updatedTicks = 17;
    Read read = ReadOne("stale and proxy", Datagram().Add(stale).Add(proxy).Done());
    EXPECT_EQ(read.result, RTNL_REPLY_DONE);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_FALSE(read.entries[0].proxy);
    EXPECT_EQ(read.entries[0].state, NUD_STALE);
    EXPECT_EQ(read.entries[0].usedTicks, 1234u);
    EXPECT_EQ(read.entries[0].confirmedTicks, 6000u);
    EXPECT_EQ(read.entries[0].updatedTicks, 17u);
    EXPECT_TRUE(read.entries[1].proxy);
    EXPECT_EQ(read.entries[1].flags, NTF_PROXY);
}

// What one datagram decides holds for the rest of the answer.
TEST(LinuxNeighReply, StopAndInterruptionLastToTheEndOfTheAnswer) {
    Datagram three = Datagram().Add({}).Add({}).Add({});
    Datagram end = Datagram().Add({}).Done();
    NeighReply reply{SEQ, PORT, false, 0};
    int calls = 0;
    // The first call returns 0 and the second 99. Neither the third entry nor the one in end may
    // then reach the callback, so calls stays 2. The results are still RTNL_REPLY_MORE and
    // RTNL_REPLY_DONE: a stop ends the handing on, not the reading of the answer to its end.
    auto stopAtTwo = [](const NeighEntry&, void* context) {
        int* n = static_cast<int*>(context);
        return ++*n == 2 ? 99 : 0;
    };
    EXPECT_EQ(
        neigh_read_reply(&reply, three.bytes.data(), three.bytes.size(), KERNEL, stopAtTwo, &calls),
        RTNL_REPLY_MORE);
    EXPECT_EQ(
        neigh_read_reply(&reply, end.bytes.data(), end.bytes.size(), KERNEL, stopAtTwo, &calls),
        RTNL_REPLY_DONE);
    EXPECT_EQ(reply.stopped, 99);
    EXPECT_EQ(calls, 2);

    // The marked datagram comes first and a clean one after it. The mark must outlast the first,
    // and the entry of the second be withheld as well, since a dump once interrupted may be
    // inconsistent as a whole.
    Datagram interrupted =
        Datagram().Add(With([](auto& n) { n.flags = NLM_F_MULTI | NLM_F_DUMP_INTR; }));
    Read read = ReadAnswer("interrupted, then clean", {&interrupted, &end});
    EXPECT_EQ(read.result, RTNL_REPLY_DONE);
    EXPECT_TRUE(read.reply.interrupted);
    EXPECT_TRUE(read.entries.empty());
}

// A datagram of more entries than the reader decodes in one go (it decodes them again
// to hand them on): all of them in order, none of a datagram that fails at its end, and
// none after the callback stops.
TEST(LinuxNeighReply, LongDatagramsAreHandedOnWholeOrNotAtAll) {
    constexpr uint32_t kMany = 600;
    auto many = [](uint32_t count) {
        Datagram d;
        for (uint32_t i = 0; i < count; ++i) {
            Datagram::Neigh n;
            // usedTicks serves as a serial number: entry i must come back as i, which shows up one
            // that is lost, doubled or out of order.
            n.usedTicks = i;
            d.Add(n);
        }
        return d;
    };
    struct Case {
        const char* what;
        Datagram datagram;
        int result;
        uint32_t handed;
    };
    // The failing rows have their fault behind 600 good entries, 40800 bytes into the datagram,
    // and still none may be handed on: the reader has to get to the end before it makes the first
    // call.
    const Case cases[] = {
        {"a few, ended", many(3).Done(), RTNL_REPLY_DONE, 3},
        {"many, ended", many(kMany).Done(), RTNL_REPLY_DONE, kMany},
        {"many, more to come", many(kMany), RTNL_REPLY_MORE, kMany},
        {"many, the last cut short", many(kMany).Cut(), -EBADMSG, 0},
        {"many, then an error", many(kMany).Error(-ENOMEM), -ENOMEM, 0},
    };
    for (const Case& c : cases) {
        Read read = ReadOne(c.what, c.datagram);
        EXPECT_EQ(read.result, c.result) << c.what;
        ASSERT_EQ(read.entries.size(), c.handed) << c.what;
        for (uint32_t i = 0; i < c.handed; ++i) {
            ASSERT_EQ(read.entries[i].usedTicks, i) << c.what;
        }
    }
    Datagram d = many(kMany).Done();
    NeighReply reply{SEQ, PORT, false, 0};
    uint32_t calls = 0;
    // Returns 7 on call 590 of 600, so the last ten entries must be skipped though they are good.
    auto stopLate = [](const NeighEntry&, void* context) {
        return ++*static_cast<uint32_t*>(context) == kMany - 10 ? 7 : 0;
    };
    EXPECT_EQ(neigh_read_reply(&reply, d.bytes.data(), d.bytes.size(), KERNEL, stopLate, &calls),
              RTNL_REPLY_DONE);
    EXPECT_EQ(reply.stopped, 7);
    EXPECT_EQ(calls, kMany - 10);
}

TEST(LinuxNeighReply, RouteAnswerIsCheckedAsTheDumpIs) {
    struct Case {
        const char* what;
        Datagram datagram;
        uint32_t sender;
        int result;
        bool found;
        bool viaGateway;
        int32_t ifindex;
    };
    // A 2-byte RTA_OIF gives a route that is found but has ifindex 0, while an IPv6 route is
    // passed over and leaves found false though the answer ends well. The route alone gives
    // RTNL_REPLY_MORE, since the acknowledgement is still to come.
    const Case cases[] = {
        {"on-link, then the ack", Datagram().Route(5, 4, false).Error(0), KERNEL, RTNL_REPLY_DONE,
         true, false, 5},
        {"the route alone", Datagram().Route(5, 4, false), KERNEL, RTNL_REPLY_MORE, true, false, 5},
        {"via a gateway", Datagram().Route(5, 4, true).Error(0), KERNEL, RTNL_REPLY_DONE, true,
         true, 5},
        {"a 2-byte output device", Datagram().Route(5, 2, false).Error(0), KERNEL, RTNL_REPLY_DONE,
         true, false, 0},
        {"an IPv6 route", Datagram().Route(5, 4, false, AF_INET6).Error(0), KERNEL, RTNL_REPLY_DONE,
         false, false, 0},
        {"no route", Datagram().Error(-ENETUNREACH), KERNEL, -ENETUNREACH, false, false, 0},
        {"from another sender", Datagram().Route(5, 4, false).Error(0), 77, RTNL_REPLY_DROPPED,
         false, false, 0},
        {"a length of 0xFFFFFFFF", Datagram().Route(5, 4, false).Length(0, 0xFFFFFFFF), KERNEL,
         -EBADMSG, false, false, 0},
        {"a length of 0xFFFFFFF0", Datagram().Route(5, 4, false).Length(0, 0xFFFFFFF0), KERNEL,
         -EBADMSG, false, false, 0},
        {"a route too short for its header", Datagram().Bare(RTM_NEWROUTE, 8), KERNEL, -EBADMSG,
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watchdog watchdog(c.what);
        // A fresh reply for each row, because the reader writes what it finds into it and a row
        // that finds nothing expects the initial values.
        RouteReply reply{SEQ, PORT, false, false, 0};
        EXPECT_EQ(
            route_read_reply(&reply, c.datagram.bytes.data(), c.datagram.bytes.size(), c.sender),
            c.result);
        EXPECT_EQ(reply.found, c.found);
        EXPECT_EQ(reply.viaGateway, c.viaGateway);
        EXPECT_EQ(reply.ifindex, c.ifindex);
    }
}

// A set or delete is answered by its acknowledgement or its errno, and nothing else.
TEST(LinuxNeighReply, ChangeAnswerIsTheAckOrTheKernelsErrno) {
    struct Case {
        const char* what;
        Datagram datagram;
        uint32_t sender;
        int result;
    };
    // A change expects no data, so an entry before the acknowledgement is -EPROTO, where the dump
    // reader would hand it on. NLMSG_DONE is accepted as an end as well. -ENOENT and -ENODEV come
    // through as they were sent, while -5000 turns into -EBADMSG.
    const Case cases[] = {
        {"the ack", Datagram().Error(0), KERNEL, RTNL_REPLY_DONE},
        {"a missing entry", Datagram().Error(-ENOENT), KERNEL, -ENOENT},
        {"an index of no device", Datagram().Error(-ENODEV), KERNEL, -ENODEV},
        {"no errno at all", Datagram().Error(-5000), KERNEL, -EBADMSG},
        {"an entry before the ack", Datagram().Add({}).Error(0), KERNEL, -EPROTO},
        {"a dump's end", Datagram().Done(), KERNEL, RTNL_REPLY_DONE},
        {"from another sender", Datagram().Error(0), 77, RTNL_REPLY_DROPPED},
        {"for another request", Datagram().Done(0, 0, SEQ + 1), KERNEL, RTNL_REPLY_DROPPED},
        {"a length of 0xFFFFFFFF", Datagram().Error(0).Length(0, 0xFFFFFFFF), KERNEL, -EBADMSG},
        {"an error too short for its header", Datagram().Bare(NLMSG_ERROR, 2), KERNEL, -EBADMSG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watchdog watchdog(c.what);
        const AckReply reply{SEQ, PORT};
        EXPECT_EQ(rtnl_read_ack(reply, c.datagram.bytes.data(), c.datagram.bytes.size(), c.sender),
                  c.result);
    }
}

// Connected to the kernel, the socket is out of reach of every other sender.
TEST(LinuxNeighReply, OtherSocketsCannotSendToTheLayersSocket) {
    RtnlHandle rth;
    ASSERT_EQ(rtnl_open(&rth), 0);
    int other = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(other, 0);
    Datagram forged = Datagram().Add({}).Done();
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = rth.portId;
    ssize_t sent = sendto(other, forged.bytes.data(), forged.bytes.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Taken before the closes below, which may overwrite errno.
    int error = errno;
    close(other);
    rtnl_close(&rth);
    EXPECT_EQ(sent, -1);
    // The kernel refuses a unicast to a netlink socket that is connected to a different port id.
    EXPECT_EQ(error, ECONNREFUSED);
}

// -------------------------------------------------------------------------------------
// The kernel's datagrams, altered on their way in

// What the next netlink datagrams go through. The seam is recvmsg itself: this
// executable defines it in front of the C library's, which it calls for the real one.
struct Tamper {
    int target = -1; // netlink datagram to alter, counted from 0 since arming; -1: none
    // An altered copy first (the datagram is peeked), then the real one untouched.
    bool copyFirst = false;
    void (*alter)(uint8_t* bytes, size_t length, sockaddr_nl* from) = nullptr;
    int seen = 0;      // netlink datagrams received since arming
    bool done = false; // target was reached and altered
};
Tamper tamper;

bool IsNetlink(int fd) {
    int domain = 0;
    socklen_t length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_NETLINK;
}

} // namespace

// Stands between the two unnamed namespaces, for inside one it would have internal linkage and the
// dynamic linker could not bind the library's calls to it. Sockets of other kinds pass straight
// through.
extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
    using Real = ssize_t (*)(int, msghdr*, int);
    // RTLD_NEXT finds the definition after this one in the search order; a default look-up would
    // find this function again and recurse.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvmsg"));
    if (!IsNetlink(fd)) {
        return real(fd, message, flags);
    }
    // With copyFirst and target 0, the first call peeks, alters its copy and leaves seen at 0. The
    // second takes the same datagram off the queue unaltered and counts it. Only done tells the
    // two calls apart, as seen still equals target at the second.
    bool hit = tamper.alter != nullptr && !tamper.done && tamper.seen == tamper.target;
    if (!hit) {
        ++tamper.seen;
        return real(fd, message, flags);
    }
    ssize_t n = real(fd, message, tamper.copyFirst ? flags | MSG_PEEK : flags);
    // Nothing arrived, so the tamper stays armed for the next call.
    if (n < 0) {
        return n;
    }
    if (!tamper.copyFirst) {
        ++tamper.seen;
    }
    tamper.done = true;
    // The change is made in the caller's own buffers after the kernel has filled them. It takes
    // the datagram to lie in the first iovec, and an alter that writes to from needs a caller that
    // passed msg_name.
    tamper.alter(static_cast<uint8_t*>(message->msg_iov[0].iov_base), static_cast<size_t>(n),
                 static_cast<sockaddr_nl*>(message->msg_name));
    return n;
}

namespace {

constexpr int ENTRY = tcpip::ARP_TABLE_ENTRY_LENGTH;
constexpr int KERNEL_ENTRIES = 200;             // enough for the dump to come in several datagrams
constexpr uint32_t FORGED_ADDRESS = 0x630071CB; // 203.0.113.99 in network order

// The first message of a datagram, and its NDA_DST payload when it has one.
nlmsghdr* FirstMessage(uint8_t* bytes) {
    return reinterpret_cast<nlmsghdr*>(bytes);
}
// Swaps the address in place and changes no length, so the copy stays well formed and only its
// sender or sequence number can rule it out. The later messages of the datagram keep their real
// addresses.
void ForgeAddress(nlmsghdr* nlh) {
    if (nlh->nlmsg_type != RTM_NEWNEIGH) {
        return;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(nlh);
    // Attributes start 28 bytes in, after 16 of header and 12 of ndmsg; an NDA_DST of 8 bytes
    // there moves the walk on to 36. The condition asks for a whole attribute header within the
    // message.
    for (size_t offset = NLMSG_SPACE(sizeof(ndmsg)); offset + NLA_HDRLEN <= nlh->nlmsg_len;) {
        auto* attr = reinterpret_cast<nlattr*>(bytes + offset);
        // A length of 0 would leave offset where it is, and the loop would never end.
        if (attr->nla_len < NLA_HDRLEN) {
            return;
        }
        if (mnl_attr_get_type(attr) == NDA_DST) {
            std::memcpy(mnl_attr_get_payload(attr), &FORGED_ADDRESS, sizeof FORGED_ADDRESS);
        }
        offset += NLA_ALIGN(attr->nla_len);
    }
}

struct Query {
    int result;
    int error;
    std::vector<uint32_t> addresses; // of the entries written, up to the first empty one
};

Query QueryTable() {
    // Zeroed, so that an address of 0 marks the end of what was written; the loop below relies on
    // it.
    std::vector<uint8_t> table(tcpip::ARP_TABLE_LENGTH, 0);
    int s = tcpip::socket(stack::INET, stack::DGRAM, stack::UDP);
    EXPECT_GE(s, 0) << "socket: errno " << tcpip::sock_errno();
    Query query{.result = 0, .error = 0, .addresses = {}};
    query.result =
        tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, table.data(), tcpip::ARP_TABLE_LENGTH);
    // Read before soclose, which may set an error of its own.
    query.error = query.result < 0 ? tcpip::sock_errno() : 0;
    tcpip::soclose(s);
    for (size_t offset = 0; offset < table.size(); offset += ENTRY) {
        uint32_t address;
        std::memcpy(&address, table.data() + offset, sizeof address);
        if (address == 0) {
            break;
        }
        query.addresses.push_back(address);
    }
    return query;
}

class LinuxNeighReplyKernel : public netns::TwoLinkNamespace {
  protected:
    void SetUp() override {
        netns::TwoLinkNamespace::SetUp();
        // After a skip or a failure in the base class there may be no namespace, and the batch
        // must not run against whatever network the process is in.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string batch;
        // The last byte of the address runs from 2 to 201 and that of the hardware address from 00
        // to c7, so no two entries share either. The longest line has 78 characters with its
        // newline, which fits the 96.
        for (int i = 0; i < KERNEL_ENTRIES; ++i) {
            char line[96];
            std::snprintf(line, sizeof line,
                          "neigh replace 198.51.100.%d lladdr 02:00:00:00:00:%02x nud permanent "
                          "dev veth2\n",
                          i + 2, i);
            batch += line;
        }
        netns::CheckIpBatch(batch);
    }
    void TearDown() override {
        // A failed ASSERT leaves the test with the tamper still armed, so it is disarmed here,
        // before the base class does its own work.
        tamper = Tamper{};
        netns::TwoLinkNamespace::TearDown();
    }
};

TEST_F(LinuxNeighReplyKernel, ATamperedDumpFailsWithTheLayersErrnoOrIsDropped) {
    struct Case {
        const char* what;
        int target;
        bool copyFirst;
        void (*alter)(uint8_t*, size_t, sockaddr_nl*);
        int error;        // 0: the dump succeeds
        bool forgedShown; // the forged entry of a copy is in the table
    };
    // target 0 is the first datagram of the dump and 1 the second. The copy rows give the reader
    // an altered twin and then the real datagram. The twin that keeps the kernel's sender,
    // sequence and port is believed, which proves that a forged entry shows when it gets through.
    // The other two change just the sender or just the sequence, and must lose the forged entry
    // without harm to the real ones.
    const Case cases[] = {
        {"the first length 0xFFFFFFFF", 0, false,
         [](uint8_t* b, size_t, sockaddr_nl*) { FirstMessage(b)->nlmsg_len = 0xFFFFFFFF; }, EBADMSG,
         false},
        {"the first length 0xFFFFFFF0", 0, false,
         [](uint8_t* b, size_t, sockaddr_nl*) { FirstMessage(b)->nlmsg_len = 0xFFFFFFF0; }, EBADMSG,
         false},
        // Entries of the first datagram were written already: the table must still read
        // as empty.
        {"the second datagram's length 0xFFFFFFF0", 1, false,
         [](uint8_t* b, size_t, sockaddr_nl*) { FirstMessage(b)->nlmsg_len = 0xFFFFFFF0; }, EBADMSG,
         false},
        {"the second datagram cut short", 1, false,
         [](uint8_t* b, size_t n, sockaddr_nl*) {
             // Claims 4 bytes more than were received, as a message that lost its end would.
             FirstMessage(b)->nlmsg_len = static_cast<uint32_t>(n + 4);
         },
         EBADMSG, false},
        {"a copy from the kernel itself", 0, true,
         [](uint8_t* b, size_t, sockaddr_nl*) { ForgeAddress(FirstMessage(b)); }, 0, true},
        {"a copy from another sender", 0, true,
         [](uint8_t* b, size_t, sockaddr_nl* from) {
             ForgeAddress(FirstMessage(b));
             // The reader learns the sender from msg_name and not from the datagram's bytes, so it
             // is changed there.
             from->nl_pid = 4242;
         },
         0, false},
        {"a copy of another request", 0, true,
         [](uint8_t* b, size_t, sockaddr_nl*) {
             ForgeAddress(FirstMessage(b));
             FirstMessage(b)->nlmsg_seq += 1;
         },
         0, false},
    };
    // The untampered table, taken first: it proves that the dump holds just the 200 entries from
    // SetUp, and gives the list the copy rows are compared with.
    Query clean = QueryTable();
    ASSERT_EQ(clean.result, KERNEL_ENTRIES) << "errno " << clean.error;
    ASSERT_EQ(clean.addresses.size(), static_cast<size_t>(KERNEL_ENTRIES));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tamper = Tamper{.target = c.target, .copyFirst = c.copyFirst, .alter = c.alter};
        Query query = QueryTable();
        // If the dump came in too few datagrams to reach target, nothing was altered and the row
        // would prove nothing.
        ASSERT_TRUE(tamper.done) << "the dump came in " << tamper.seen << " datagrams";
        tamper = Tamper{};
        if (c.error != 0) {
            EXPECT_EQ(query.result, -1);
            EXPECT_EQ(query.error, c.error);
            // Empty means that the first address in the table is 0, even where a good first
            // datagram came before the altered one.
            EXPECT_TRUE(query.addresses.empty())
                << query.addresses.size() << " entries of a failed dump in the table";
            continue;
        }
        // Not compared with 200, since a believed copy can bring its entries in a second time.
        EXPECT_GE(query.result, 0) << "errno " << query.error;
        bool forged = std::find(query.addresses.begin(), query.addresses.end(), FORGED_ADDRESS) !=
                      query.addresses.end();
        EXPECT_EQ(forged, c.forgedShown);
        std::vector<uint32_t> real = query.addresses;
        real.erase(std::remove(real.begin(), real.end(), FORGED_ADDRESS), real.end());
        std::vector<uint32_t> expected = clean.addresses;
        // Where the copy is believed, the real addresses in its other messages may be listed
        // twice, and unique only drops neighbours, hence the sort before it. expected is not
        // thinned out, so a doubled entry in the clean table would make the comparison fail.
        std::sort(real.begin(), real.end());
        real.erase(std::unique(real.begin(), real.end()), real.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(real, expected);
    }
}

// The route look-up of a set reads its answer through the same checks.
TEST_F(LinuxNeighReplyKernel, ATamperedRouteAnswerFailsTheSet) {
    // Byte 1 holds the family, bytes 4 to 7 the IPv4 address, 18 to 23 the hardware address, and
    // the flags start at 32; the rest stays zero. The hardware address ends in 0x32, which is 50,
    // like the IPv4 one.
    uint8_t request[tcpip::ARP_REQUEST_LENGTH] = {};
    request[1] = stack::INET;
    const uint32_t address = 0x320200C0; // 192.0.2.50 in network order
    std::memcpy(request + 4, &address, sizeof address);
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x32};
    std::memcpy(request + 18, mac, sizeof mac);
    std::memcpy(request + 32, &stack::PERMANENT, sizeof stack::PERMANENT);
    // Asks for the neighbours through the test support and not through the table query of the
    // library under test. It is called only once the tamper is disarmed.
    auto kernelHas = [] {
        for (const netns::IpNeighRecord& r : netns::ShowNeighbours()) {
            if (r.address == "192.0.2.50") {
                return true;
            }
        }
        return false;
    };
    int s = tcpip::socket(stack::INET, stack::DGRAM, stack::UDP);
    ASSERT_GE(s, 0);
    // target 0 is the first netlink answer the set reads. With its length spoiled, the set must
    // fail before it changes the table.
    tamper = Tamper{.target = 0, .copyFirst = false, .alter = [](uint8_t* b, size_t, sockaddr_nl*) {
                        FirstMessage(b)->nlmsg_len = 0xFFFFFFF0;
                    }};
    int result = tcpip::ioctl(s, stack::SET, request, sizeof request);
    int error = tcpip::sock_errno();
    EXPECT_TRUE(tamper.done) << "the set read no netlink answer";
    tamper = Tamper{};
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EBADMSG);
    // A set that reported failure must not have left the entry behind.
    EXPECT_FALSE(kernelHas());
    // Untouched, the same request goes through.
    EXPECT_EQ(tcpip::ioctl(s, stack::SET, request, sizeof request), 0)
        << "errno " << tcpip::sock_errno();
    // The entry is there this time, so the earlier refusal was due to the altered answer and not
    // to the request.
    EXPECT_TRUE(kernelHas());
    tcpip::soclose(s);
}

} // namespace
