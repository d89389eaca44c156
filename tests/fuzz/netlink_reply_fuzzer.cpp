// Fuzzes the rtnetlink reply readers: neigh_read_reply for a dump, route_read_reply for a
// route look-up, rtnl_read_ack for a set or delete, on the same bytes, each a datagram in
// a buffer of exactly its size.
//
// Input: one control byte, then the datagram's bytes. Control bit 0: the datagram comes
// from a sender other than the kernel; bit 1: the dump's callback stops at the first
// entry; bits 2-7 (k): with k > 0 the bytes are two datagrams of one answer, split 4 * k
// bytes in. Our request is sequence 7000 on port 4242.
#include "platform/tcpip/linux/neigh.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t SEQ = 7000;
constexpr uint32_t PORT = 4242;
constexpr uint32_t FOREIGN_SENDER = 999;
constexpr int CALLBACK_STOP = 7;
constexpr int KERNEL_MAX_ERRNO = 4095;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// What a reader may give: one of its three outcomes or a negative errno.
bool Outcome(int rc) {
    return rc == RTNL_REPLY_MORE || rc == RTNL_REPLY_DONE || rc == RTNL_REPLY_DROPPED ||
           (rc < 0 && rc >= -KERNEL_MAX_ERRNO);
}

struct Dump {
    bool stopFirst;
    int handed;
};

int TakeEntry(const NeighEntry& entry, void* context) {
    auto* dump = static_cast<Dump*>(context);
    ++dump->handed;
    // A hardware address of another length is never copied.
    if (entry.lladdrLength != NEIGH_LLADDR_LENGTH) {
        static const uint8_t zero[NEIGH_LLADDR_LENGTH] = {};
        Check(std::memcmp(entry.lladdr, zero, sizeof zero) == 0);
    }
    return dump->stopFirst ? CALLBACK_STOP : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    uint8_t control = data[0];
    uint32_t sender = (control & 1) != 0 ? FOREIGN_SENDER : 0;
    size_t split = static_cast<size_t>(control >> 2) * 4;
    const uint8_t* bytes = data + 1;
    size_t length = size - 1;
    if (split == 0 || split >= length) {
        split = length;
    }
    // Each datagram in a heap block of its own size, so that a read past it is seen.
    std::vector<std::vector<uint8_t>> datagrams;
    datagrams.emplace_back(bytes, bytes + split);
    if (split < length) {
        datagrams.emplace_back(bytes + split, bytes + length);
    }

    NeighReply reply{.seq = SEQ, .portId = PORT, .interrupted = false, .stopped = 0};
    Dump dump{.stopFirst = (control & 2) != 0, .handed = 0};
    for (const std::vector<uint8_t>& d : datagrams) {
        int before = dump.handed;
        bool stoppedBefore = reply.stopped != 0;
        int rc = neigh_read_reply(&reply, d.data(), d.size(), sender, TakeEntry, &dump);
        Check(Outcome(rc));
        if (rc < 0 || rc == RTNL_REPLY_DROPPED || reply.interrupted || stoppedBefore) {
            Check(dump.handed == before); // nothing of a datagram not taken
        }
        if (sender != 0) {
            Check(rc == RTNL_REPLY_DROPPED);
        }
        if (rc != RTNL_REPLY_MORE) {
            break;
        }
    }
    Check(dump.handed <= 1 || !dump.stopFirst);
    Check(reply.stopped == 0 || reply.stopped == CALLBACK_STOP);

    RouteReply route{.seq = SEQ, .portId = PORT, .found = false, .viaGateway = false, .ifindex = 0};
    for (const std::vector<uint8_t>& d : datagrams) {
        int rc = route_read_reply(&route, d.data(), d.size(), sender);
        Check(Outcome(rc));
        if (rc != RTNL_REPLY_MORE) {
            break;
        }
    }
    Check(route.found || route.ifindex == 0);

    const AckReply ack{.seq = SEQ, .portId = PORT};
    for (const std::vector<uint8_t>& d : datagrams) {
        int rc = rtnl_read_ack(ack, d.data(), d.size(), sender);
        Check(Outcome(rc));
        if (sender != 0) {
            Check(rc == RTNL_REPLY_DROPPED);
        }
        if (rc != RTNL_REPLY_MORE) {
            break;
        }
    }
    return 0;
}
