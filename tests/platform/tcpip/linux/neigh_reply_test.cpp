// The rtnetlink reply checks and the neighbour message walk, on datagrams made here:
// the faults the kernel seldom shows (a foreign sequence or port, an error in
// NLMSG_DONE, an interrupted dump, cut messages, odd attribute lengths).
#include "platform/tcpip/linux/neigh.h"

#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t SEQ = 7000;
constexpr uint32_t PORT = 4242;
constexpr uint32_t ADDRESS = 0x0A0200C0; // 192.0.2.10 in network order

// A datagram built message by message.
class Datagram {
  public:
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
    };

    Datagram& Add(const Neigh& n) {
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
            const uint8_t lladdr[8] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
            mnl_attr_put(nlh, NDA_LLADDR, static_cast<size_t>(n.lladdrLength), lladdr);
        }
        if (n.cacheInfoLength >= 0) {
            nda_cacheinfo info{};
            info.ndm_used = n.usedTicks;
            mnl_attr_put(nlh, NDA_CACHEINFO, static_cast<size_t>(n.cacheInfoLength), &info);
        }
        return End(nlh);
    }

    Datagram& Done(int error = 0, uint16_t flags = NLM_F_MULTI, uint32_t seq = SEQ) {
        nlmsghdr* nlh = Begin(NLMSG_DONE, flags, seq, PORT);
        std::memcpy(mnl_nlmsg_put_extra_header(nlh, sizeof error), &error, sizeof error);
        return End(nlh);
    }

    Datagram& Error(int error) {
        nlmsghdr* nlh = Begin(NLMSG_ERROR, 0, SEQ, PORT);
        auto* err = static_cast<nlmsgerr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nlmsgerr)));
        err->error = error;
        return End(nlh);
    }

    // A message whose header claims more than the datagram holds.
    Datagram& Cut() {
        Add({});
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
        scratch.assign(MNL_SOCKET_BUFFER_SIZE, 0);
        nlmsghdr* nlh = mnl_nlmsg_put_header(scratch.data());
        nlh->nlmsg_type = type;
        nlh->nlmsg_flags = flags;
        nlh->nlmsg_seq = seq;
        nlh->nlmsg_pid = port;
        return nlh;
    }
    Datagram& End(const nlmsghdr* nlh) {
        bytes.insert(bytes.end(), scratch.data(), scratch.data() + NLMSG_ALIGN(nlh->nlmsg_len));
        return *this;
    }
    std::vector<uint8_t> scratch;
};

struct CheckCase {
    const char* what;
    Datagram datagram;
    int result;
    bool interrupted;
};

TEST(LinuxNeighReply, CheckTellsEndErrorsAndInterruption) {
    Datagram::Neigh foreignSeq;
    foreignSeq.seq = SEQ + 1;
    Datagram::Neigh foreignPort;
    foreignPort.port = PORT + 1;
    Datagram::Neigh interrupted;
    interrupted.flags = NLM_F_MULTI | NLM_F_DUMP_INTR;
    const CheckCase cases[] = {
        {"entries then the end", Datagram().Add({}).Add({}).Done(), NEIGH_REPLY_DONE, false},
        {"entries, more to come", Datagram().Add({}).Add({}), NEIGH_REPLY_MORE, false},
        {"only the end", Datagram().Done(), NEIGH_REPLY_DONE, false},
        {"an entry marked interrupted", Datagram().Add({}).Add(interrupted).Done(),
         NEIGH_REPLY_DONE, true},
        {"the end marked interrupted", Datagram().Add({}).Done(0, NLM_F_MULTI | NLM_F_DUMP_INTR),
         NEIGH_REPLY_DONE, true},
        {"another request's sequence", Datagram().Add({}).Add(foreignSeq), -EPROTO, false},
        {"another socket's port", Datagram().Add(foreignPort), -ESRCH, false},
        {"the end of another request", Datagram().Add({}).Done(0, NLM_F_MULTI, SEQ - 1), -EPROTO,
         false},
        {"an error message", Datagram().Error(-EPERM), -EPERM, false},
        {"an error in the end", Datagram().Add({}).Done(-EINVAL), -EINVAL, false},
        {"a cut message", Datagram().Add({}).Cut(), -EBADMSG, false},
        {"bytes after the last message", Datagram().Add({}).Garbage(8), -EBADMSG, false},
        {"nothing", Datagram(), -EBADMSG, false},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool wasInterrupted = false;
        EXPECT_EQ(neigh_check_reply(c.datagram.bytes.data(), c.datagram.bytes.size(), SEQ, PORT,
                                    &wasInterrupted),
                  c.result);
        EXPECT_EQ(wasInterrupted, c.interrupted);
    }
}

std::vector<NeighEntry> Walk(const Datagram& datagram, int* result) {
    std::vector<NeighEntry> entries;
    *result = neigh_walk_reply(
        datagram.bytes.data(), datagram.bytes.size(), SEQ, PORT,
        [](const NeighEntry& entry, void* context) {
            static_cast<std::vector<NeighEntry>*>(context)->push_back(entry);
            return 0;
        },
        &entries);
    return entries;
}

TEST(LinuxNeighReply, WalkValidatesAttributeLengths) {
    struct Case {
        const char* what;
        Datagram::Neigh message;
        bool listed;
        uint8_t lladdrLength;
        bool macCopied;
        bool hasCacheInfo;
    };
    auto with = [](auto change) {
        Datagram::Neigh n;
        change(n);
        return n;
    };
    const Case cases[] = {
        {"a complete entry", {}, true, 6, true, true},
        {"an 8-byte hardware address", with([](auto& n) { n.lladdrLength = 8; }), true, 8, false,
         true},
        {"a 4-byte hardware address", with([](auto& n) { n.lladdrLength = 4; }), true, 4, false,
         true},
        {"no hardware address", with([](auto& n) { n.lladdrLength = -1; }), true, 0, false, true},
        {"a short cache info", with([](auto& n) { n.cacheInfoLength = 8; }), true, 6, true, false},
        {"no cache info", with([](auto& n) { n.cacheInfoLength = -1; }), true, 6, true, false},
        {"a 16-byte destination", with([](auto& n) { n.dstLength = 16; }), false, 0, false, false},
        {"a 2-byte destination", with([](auto& n) { n.dstLength = 2; }), false, 0, false, false},
        {"an IPv6 entry", with([](auto& n) { n.family = AF_INET6; }), false, 0, false, false},
        {"a deletion notice", with([](auto& n) { n.type = RTM_DELNEIGH; }), false, 0, false, false},
    };
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t zero[6] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int result = -1;
        std::vector<NeighEntry> entries = Walk(Datagram().Add(c.message).Done(), &result);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(entries.size(), c.listed ? 1u : 0u);
        if (!c.listed) {
            continue;
        }
        const NeighEntry& e = entries[0];
        EXPECT_EQ(e.address, ADDRESS);
        EXPECT_EQ(e.ifindex, 3);
        EXPECT_EQ(e.lladdrLength, c.lladdrLength);
        EXPECT_EQ(std::memcmp(e.lladdr, c.macCopied ? mac : zero, 6), 0);
        EXPECT_EQ(e.hasCacheInfo, c.hasCacheInfo);
    }
}

TEST(LinuxNeighReply, WalkReportsProxyStateAndAge) {
    Datagram::Neigh proxy;
    proxy.ndmFlags = NTF_PROXY;
    proxy.state = 0;
    proxy.lladdrLength = -1;
    proxy.cacheInfoLength = -1;
    Datagram::Neigh stale;
    stale.state = NUD_STALE;
    stale.usedTicks = 1234;
    int result = -1;
    std::vector<NeighEntry> entries = Walk(Datagram().Add(stale).Add(proxy).Done(), &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].proxy);
    EXPECT_EQ(entries[0].state, NUD_STALE);
    EXPECT_EQ(entries[0].usedTicks, 1234u);
    EXPECT_TRUE(entries[1].proxy);
    EXPECT_EQ(entries[1].flags, NTF_PROXY);
}

TEST(LinuxNeighReply, WalkStopsWhereTheCallbackSays) {
    Datagram datagram = Datagram().Add({}).Add({}).Add({}).Done();
    int calls = 0;
    int result = neigh_walk_reply(
        datagram.bytes.data(), datagram.bytes.size(), SEQ, PORT,
        [](const NeighEntry&, void* context) {
            int* n = static_cast<int*>(context);
            return ++*n == 2 ? 99 : 0;
        },
        &calls);
    EXPECT_EQ(result, 99);
    EXPECT_EQ(calls, 2);
}

TEST(LinuxNeighReply, WalkRefusesAMessageTooShortForItsHeader) {
    // An RTM_NEWNEIGH with only 4 bytes of payload where an ndmsg should be.
    std::vector<uint8_t> scratch(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = mnl_nlmsg_put_header(scratch.data());
    nlh->nlmsg_type = RTM_NEWNEIGH;
    nlh->nlmsg_flags = NLM_F_MULTI;
    nlh->nlmsg_seq = SEQ;
    nlh->nlmsg_pid = PORT;
    mnl_nlmsg_put_extra_header(nlh, 4);
    int result = neigh_walk_reply(
        scratch.data(), nlh->nlmsg_len, SEQ, PORT, [](const NeighEntry&, void*) { return 0; },
        nullptr);
    EXPECT_EQ(result, -EBADMSG);
}

} // namespace
