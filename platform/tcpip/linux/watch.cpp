// The watch on the table: the kernel's neighbour and link announcements (neigh.h) as
// arp_change records, each entry written as a dump writes it (entry_encoding.h).
//
// Only platform/ headers and the C library's here, as in stack.cpp: the Linux headers'
// macros would collide with the names of tcpip.h.
#include "platform/tcpip/backend.h"
#include "platform/tcpip/linux/entry_encoding.h"
#include "platform/tcpip/linux/neigh.h"
#include "platform/tcpip/tcpip.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using tcpip::arp_change;
using tcpip::backend::Fail;

// A link message with every attribute a device may have runs to a few KiB; one that
// does not fit is lost, and said to be.
constexpr size_t WATCH_DATAGRAM_BUFFER = 65536;
// Datagrams thrown away after an overrun at most, before the rest is read again: more
// than the largest receive buffer holds, so that none from before the loss is left,
// and still an end while announcements keep coming.
constexpr int WATCH_DRAIN_MAX = 65536;
constexpr uint32_t KEY_NO_DEVICE = tcpip::ARP_KEY_NO_INTERFACE;

struct Watch {
    std::mutex mutex;
    int fd = -1;
    long ticksPerSecond = 0;
    // Announcements made of datagrams already read, for the reads after one whose max
    // they did not fit.
    std::deque<arp_change> waiting;
    // Interface names by index, as the link announcements have them; the entries' names.
    std::map<int32_t, std::string> names;
    std::vector<char> datagram;
};

// Few watches exist: a program has one, a test a few.
struct WatchTable {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Watch>> watches;
};
WatchTable& Watches() {
    static WatchTable table;
    return table;
}

std::shared_ptr<Watch> WATCH_Find(int w) {
    WatchTable& table = Watches();
    std::lock_guard lock(table.mutex);
    auto it = table.watches.find(w);
    return it == table.watches.end() ? nullptr : it->second;
}

arp_change WATCH_Change(uint32_t kind, uint32_t key) {
    arp_change change{};
    change.kind = kind;
    change.usedAge = tcpip::ARP_AGE_UNKNOWN;
    std::memcpy(change.entry + tcpip::ARP_ENTRY_KEY_OFFSET, &key, sizeof key);
    return change;
}

// A loss says all that the loss before it said.
void WATCH_PushLost(Watch& watch) {
    if (watch.waiting.empty() || watch.waiting.back().kind != tcpip::ARP_CHANGE_LOST) {
        watch.waiting.push_back(WATCH_Change(tcpip::ARP_CHANGE_LOST, 0));
    }
}

// The name entries of ifindex are shown under, looked up once and then kept until a link
// announcement of that index.
void WATCH_NameOf(Watch& watch, int32_t ifindex, char* name) {
    std::memset(name, 0, NEIGH_IFNAME_LENGTH);
    if (ifindex <= 0) {
        return;
    }
    auto it = watch.names.find(ifindex);
    if (it == watch.names.end()) {
        if (link_get_name(ifindex, name) < 0) {
            std::memset(name, 0, NEIGH_IFNAME_LENGTH);
            return; // gone: its link announcement will say so
        }
        it = watch.names.emplace(ifindex, name).first;
    }
    std::memcpy(name, it->second.c_str(), it->second.size());
}

void WATCH_Neighbour(Watch& watch, const NeighAnnouncement& announcement) {
    const NeighEntry& entry = announcement.entry;
    bool present =
        announcement.kind == NeighAnnouncementKind::NewNeighbour && stack_entry_listed(entry);
    if (entry.proxy && !present) {
        // An ARP_CHANGE_GONE names an ordinary entry only; a proxy's is read again.
        WATCH_PushLost(watch);
        return;
    }
    uint32_t key = entry.ifindex > 0 ? static_cast<uint32_t>(entry.ifindex) : KEY_NO_DEVICE;
    if (!present) {
        arp_change change = WATCH_Change(tcpip::ARP_CHANGE_GONE, key);
        std::memcpy(change.entry, &entry.address, sizeof entry.address);
        watch.waiting.push_back(change);
        return;
    }
    arp_change change{};
    change.kind = tcpip::ARP_CHANGE_ENTRY;
    char name[NEIGH_IFNAME_LENGTH];
    WATCH_NameOf(watch, entry.ifindex, name);
    change.usedAge = stack_encode_entry(entry, name, watch.ticksPerSecond, change.entry);
    watch.waiting.push_back(change);
}

void WATCH_Link(Watch& watch, const NeighAnnouncement& announcement) {
    watch.waiting.push_back(
        WATCH_Change(tcpip::ARP_CHANGE_LINK, static_cast<uint32_t>(announcement.ifindex)));
    auto it = watch.names.find(announcement.ifindex);
    if (announcement.kind == NeighAnnouncementKind::DeletedLink || !announcement.hasName) {
        if (it != watch.names.end()) {
            watch.names.erase(it);
        }
        return;
    }
    if (it == watch.names.end()) {
        watch.names.emplace(announcement.ifindex, announcement.name);
        return;
    }
    if (it->second != announcement.name) {
        // Entries already announced, or dumped, carry the old name.
        it->second = announcement.name;
        WATCH_PushLost(watch);
    }
}

int WATCH_Take(const NeighAnnouncement& announcement, void* context) {
    auto& watch = *static_cast<Watch*>(context);
    switch (announcement.kind) {
    case NeighAnnouncementKind::NewNeighbour:
    case NeighAnnouncementKind::DeletedNeighbour:
        WATCH_Neighbour(watch, announcement);
        break;
    case NeighAnnouncementKind::Link:
    case NeighAnnouncementKind::DeletedLink:
        WATCH_Link(watch, announcement);
        break;
    }
    return 0;
}

// After an overrun the socket still holds datagrams from before the loss: handed on
// after ARP_CHANGE_LOST, they would undo what the caller reads again. Thrown away
// instead; the caller's read covers them.
void WATCH_Drain(Watch& watch) {
    for (int i = 0; i < WATCH_DRAIN_MAX; ++i) {
        uint32_t sender = 0;
        long n =
            rtnl_watch_receive(watch.fd, watch.datagram.data(), watch.datagram.size(), &sender);
        if (n == -EAGAIN || (n < 0 && n != -ENOBUFS && n != -EMSGSIZE && n != -EPROTO)) {
            return;
        }
    }
}

// One datagram, or a loss, read into watch.waiting: 1 when something was read, 0 when
// nothing waits, or a negative errno.
int WATCH_ReadOne(Watch& watch) {
    uint32_t sender = 0;
    long n = rtnl_watch_receive(watch.fd, watch.datagram.data(), watch.datagram.size(), &sender);
    if (n == -EAGAIN) {
        return 0;
    }
    if (n == -ENOBUFS) {
        WATCH_Drain(watch);
        WATCH_PushLost(watch);
        return 1;
    }
    if (n == -EMSGSIZE || n == -EPROTO) {
        WATCH_PushLost(watch); // a datagram read but not seen
        return 1;
    }
    if (n < 0) {
        return static_cast<int>(n);
    }
    // Nothing of a datagram that fails its checks is handed on; the caller reads it all
    // again rather than miss what it said.
    if (neigh_read_announcements(watch.datagram.data(), static_cast<size_t>(n), sender, WATCH_Take,
                                 &watch) < 0) {
        WATCH_PushLost(watch);
    }
    return 1;
}

void WATCH_KeepName(int32_t ifindex, const char* name, void* context) {
    static_cast<Watch*>(context)->names.emplace(ifindex, name);
}

} // namespace

namespace tcpip {

int arp_watch_open() {
    auto watch = std::make_shared<Watch>();
    int fd = rtnl_watch_open();
    if (fd < 0) {
        return Fail(-fd);
    }
    watch->fd = fd;
    watch->ticksPerSecond = sysconf(_SC_CLK_TCK);
    watch->datagram.resize(WATCH_DATAGRAM_BUFFER);
    // The names known as the socket starts to hear of renames, so that a rename of any
    // interface is seen as one.
    if (int rc = link_list_names(WATCH_KeepName, watch.get()); rc < 0) {
        close(fd);
        return Fail(-rc);
    }
    WatchTable& table = Watches();
    std::lock_guard lock(table.mutex);
    table.watches[fd] = std::move(watch);
    return fd;
}

int arp_watch_read(int w, arp_change* changes, int max) {
    std::shared_ptr<Watch> watch = WATCH_Find(w);
    if (watch == nullptr) {
        return Fail(EBADF);
    }
    if (max < 1) {
        return Fail(EINVAL);
    }
    if (changes == nullptr) {
        return Fail(EFAULT);
    }
    std::lock_guard lock(watch->mutex);
    if (watch->fd < 0) {
        return Fail(EBADF); // closed meanwhile
    }
    int count = 0;
    for (;;) {
        while (count < max && !watch->waiting.empty()) {
            // The caller has not yet read anything again for the loss just before.
            bool again = watch->waiting.front().kind == ARP_CHANGE_LOST && count > 0 &&
                         changes[count - 1].kind == ARP_CHANGE_LOST;
            if (!again) {
                changes[count++] = watch->waiting.front();
            }
            watch->waiting.pop_front();
        }
        if (count == max) {
            return count;
        }
        int rc = WATCH_ReadOne(*watch);
        if (rc == 0) {
            return count;
        }
        if (rc < 0) {
            // What was taken is handed on; the error comes again with the next read.
            return count > 0 ? count : Fail(-rc);
        }
    }
}

int arp_watch_close(int w) {
    std::shared_ptr<Watch> watch;
    {
        WatchTable& table = Watches();
        std::lock_guard lock(table.mutex);
        auto it = table.watches.find(w);
        if (it == table.watches.end()) {
            return Fail(EBADF);
        }
        watch = std::move(it->second);
        table.watches.erase(it);
    }
    std::lock_guard lock(watch->mutex);
    int rc = close(watch->fd);
    watch->fd = -1;
    return rc < 0 ? Fail(errno) : 0;
}

} // namespace tcpip
