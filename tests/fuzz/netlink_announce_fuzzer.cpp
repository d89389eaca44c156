// Fuzzes the reader of the kernel's neighbour and link announcements,
// neigh_read_announcements, on a datagram in a buffer of exactly its size.
//
// Input: one control byte, then the datagram's bytes. Control bit 0: the datagram comes
// from a sender other than the kernel; bit 1: the callback stops at the first
// announcement. The seeds (seeds-announce/) are datagrams a watch received in a test
// namespace: entries added, replaced, deleted and NOARP, links down, renamed and deleted.
#include "platform/tcpip/linux/neigh.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t FOREIGN_SENDER = 999;
constexpr int CALLBACK_STOP = 7;
constexpr int KERNEL_MAX_ERRNO = 4095;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Taken {
    bool stopFirst;
    int count;
};

int Take(const NeighAnnouncement& a, void* context) {
    auto* taken = static_cast<Taken*>(context);
    ++taken->count;
    switch (a.kind) {
    case NeighAnnouncementKind::NewNeighbour:
    case NeighAnnouncementKind::DeletedNeighbour:
        if (a.entry.lladdrLength != NEIGH_LLADDR_LENGTH) {
            static const uint8_t zero[NEIGH_LLADDR_LENGTH] = {};
            Check(std::memcmp(a.entry.lladdr, zero, sizeof zero) == 0);
        }
        Check(a.entry.proxy == ((a.entry.flags & NEIGH_NTF_PROXY) != 0));
        break;
    case NeighAnnouncementKind::Link:
    case NeighAnnouncementKind::DeletedLink:
        // The name goes into a cache and into entries as a C string of 16 bytes at most.
        Check(a.ifindex > 0);
        Check(std::memchr(a.name, '\0', sizeof a.name) != nullptr);
        Check(a.hasName || a.name[0] == '\0');
        break;
    default:
        Check(false);
    }
    return taken->stopFirst ? CALLBACK_STOP : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    uint8_t control = data[0];
    uint32_t sender = (control & 1) != 0 ? FOREIGN_SENDER : 0;
    std::vector<uint8_t> datagram(data + 1, data + size);
    Taken taken{.stopFirst = (control & 2) != 0, .count = 0};
    int rc = neigh_read_announcements(datagram.data(), datagram.size(), sender, Take, &taken);
    if (sender != 0) {
        Check(rc == RTNL_REPLY_DROPPED);
    }
    if (rc < 0 || rc == RTNL_REPLY_DROPPED) {
        Check(rc == RTNL_REPLY_DROPPED || rc >= -KERNEL_MAX_ERRNO);
        Check(taken.count == 0); // nothing of a datagram that is not taken
    } else if (taken.stopFirst && taken.count > 0) {
        Check(rc == CALLBACK_STOP && taken.count == 1);
    } else {
        Check(rc == 0);
    }
    return 0;
}
