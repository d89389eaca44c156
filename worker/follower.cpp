// The follower thread: the stack's announcements, proxy entries and ages read again,
// merged into one batch for the main window.
#include "worker/follower.h"

#include "platform/tcpip/tcpip.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

using tcpip::arp_change;

// Announcements taken from the watch at a time.
constexpr int READ_AT_ONCE = 256;

struct FollowState {
    std::mutex mutex;
    std::condition_variable ended; // the thread has closed the watch and gone
    HWND hwndMain = NULLHANDLE;
    int watch = -1;
    int wake = -1; // an eventfd: the window asked for something
    bool started = false;
    bool stopping = false;
    // Changed by each refresh's dump and each stop: work done unlocked under another
    // generation is dropped.
    uint32_t generation = 0;
    bool posted = false; // a WM_TABLE_CHANGED waits to be taken
    FollowBatch pending;
    std::unordered_map<EntryId, size_t, EntryIdHash> where; // entries' places in pending
    // Asked for by the window, done by the thread.
    bool readWhole = false;
    bool readWholeCounted = false; // that read is for lost announcements or a start
    bool readProxies = false;
    std::vector<EntryId> readAlone;
    uint32_t fullReads = 0;
};
FollowState state;

// The entry's last word in the batch, in place of any earlier one. Locked.
void MergeLocked(const FollowedEntry& change) {
    const EntryId id = IdOfEntry(change.entry);
    if (auto it = state.where.find(id); it != state.where.end()) {
        state.pending.entries[it->second] = change;
        return;
    }
    state.where.emplace(id, state.pending.entries.size());
    state.pending.entries.push_back(change);
}

void ClearPendingLocked() {
    state.pending = FollowBatch{};
    state.where.clear();
}

void PostLocked() {
    const bool waiting =
        state.pending.wholeTable || state.pending.allProxies || !state.pending.entries.empty();
    if (waiting && !state.posted && state.hwndMain != NULLHANDLE) {
        state.posted = true;
        WinPostMsg(state.hwndMain, WM_TABLE_CHANGED, MPVOID, MPVOID);
    }
}

void Wake() {
    const uint64_t one = 1;
    if (state.wake >= 0) {
        [[maybe_unused]] ssize_t n = write(state.wake, &one, sizeof one);
    }
}

// Reads what the watch holds. Locked. Announcements before a loss are kept: the whole
// table read for the loss comes after them and replaces them.
void DrainWatchLocked(bool keep) {
    arp_change changes[READ_AT_ONCE];
    for (;;) {
        const int n = tcpip::arp_watch_read(state.watch, changes, READ_AT_ONCE);
        if (n <= 0) {
            return;
        }
        for (int k = 0; keep && k < n; ++k) {
            const arp_change& change = changes[k];
            FollowedEntry followed{};
            switch (change.kind) {
            case tcpip::ARP_CHANGE_ENTRY:
                std::memcpy(&followed.entry, change.entry, sizeof followed.entry);
                followed.usedAge = change.usedAge;
                MergeLocked(followed);
                break;
            case tcpip::ARP_CHANGE_GONE:
                std::memcpy(&followed.entry, change.entry, sizeof followed.entry);
                followed.entry.flags = 0; // only ordinary entries are announced
                followed.usedAge = tcpip::ARP_AGE_UNKNOWN;
                followed.gone = true;
                MergeLocked(followed);
                break;
            case tcpip::ARP_CHANGE_LINK:
                state.readProxies = true;
                break;
            default: // ARP_CHANGE_LOST, and anything this program does not know
                state.readWhole = true;
                state.readWholeCounted = true;
                break;
            }
        }
        if (n < READ_AT_ONCE) {
            return;
        }
    }
}

// A table read on its own: every entry, or the proxy entries.
struct TableRead {
    std::vector<ArpTableEntry> entries;
    std::vector<uint32_t> ages;
    int count = 0;
    int error = 0;
};

// Proxy entries are few: their read starts small and grows to what the stack says it
// holds, rather than taking the room of a whole table every few seconds.
constexpr size_t FIRST_PROXY_ROOM = 256;

TableRead ReadTable(uint32_t what) {
    TableRead read;
    size_t room = what == tcpip::ARP_QUERY_PROXIES ? FIRST_PROXY_ROOM : SNAPSHOT_ENTRIES;
    const int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    if (s < 0) {
        read.error = tcpip::sock_errno();
        return read;
    }
    for (;;) {
        read.entries.resize(room);
        read.ages.resize(room);
        const int n = tcpip::arp_table_query(s, what, read.entries.data(),
                                             static_cast<int>(room * sizeof(ArpTableEntry)),
                                             read.ages.data());
        if (n < 0) {
            read.error = tcpip::sock_errno();
            read.entries.clear();
            break;
        }
        const auto held = static_cast<size_t>(SnapshotEntries(n));
        if (held <= room || room >= SNAPSHOT_ENTRIES) {
            read.count = n;
            read.entries.resize(std::min(held, room));
            break;
        }
        room = held;
    }
    tcpip::soclose(s);
    return read;
}

std::vector<FollowedEntry> ReadAlone(const std::vector<EntryId>& ids) {
    std::vector<FollowedEntry> out;
    const int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    if (s < 0) {
        return out;
    }
    for (const EntryId& id : ids) {
        FollowedEntry followed{};
        const int found = tcpip::arp_entry_query(s, id.address, id.key, id.proxy, &followed.entry,
                                                 &followed.usedAge);
        if (found < 0) {
            continue; // said nothing: the row stays as it was
        }
        if (found == 0) {
            followed.entry.ipAddress = id.address;
            followed.entry.interfaceKey = id.key;
            followed.entry.flags = id.proxy ? tcpip::ATF_PUBL : 0;
            followed.usedAge = tcpip::ARP_AGE_UNKNOWN;
            followed.gone = true;
        }
        out.push_back(followed);
    }
    tcpip::soclose(s);
    return out;
}

void FollowThread() {
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (state.watch < 0) {
            return; // stopped: a later start makes a thread of its own
        }
        pollfd fds[2] = {{state.watch, POLLIN, 0}, {state.wake, POLLIN, 0}};
        lock.unlock();
        poll(fds, 2, -1);
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(state.wake, &count, sizeof count);
        }
        lock.lock();
        if (state.stopping) {
            tcpip::arp_watch_close(state.watch);
            close(state.wake);
            state.watch = state.wake = -1;
            state.stopping = false;
            state.started = false;
            state.ended.notify_all();
            return;
        }
        DrainWatchLocked(true);
        if (state.readWhole) {
            state.readWhole = false;
            state.readProxies = false;
            // What the watch holds now is in the read, which is applied in its place.
            DrainWatchLocked(false);
            const uint32_t generation = state.generation;
            lock.unlock();
            TableRead read = ReadTable(tcpip::ARP_QUERY_ALL);
            lock.lock();
            if (generation == state.generation) {
                ClearPendingLocked();
                state.pending.wholeTable = true;
                state.pending.tableEntries = read.count;
                state.pending.tableError = read.error;
                state.fullReads += state.readWholeCounted ? 1 : 0;
                state.readWholeCounted = false;
                state.pending.fullReads = state.fullReads;
                for (size_t k = 0; k < read.entries.size(); ++k) {
                    MergeLocked({read.entries[k], read.ages[k], false});
                }
            }
        }
        if (state.readProxies) {
            state.readProxies = false;
            const uint32_t generation = state.generation;
            lock.unlock();
            TableRead read = ReadTable(tcpip::ARP_QUERY_PROXIES);
            lock.lock();
            if (generation == state.generation && read.error == 0) {
                // The read says which proxy entries there are: none of the batch's others.
                for (FollowedEntry& e : state.pending.entries) {
                    if ((e.entry.flags & tcpip::ATF_PUBL) != 0 && !state.pending.wholeTable) {
                        e.gone = true;
                    }
                }
                state.pending.allProxies = true;
                for (size_t k = 0; k < read.entries.size(); ++k) {
                    MergeLocked({read.entries[k], read.ages[k], false});
                }
            }
        }
        if (!state.readAlone.empty()) {
            std::vector<EntryId> ids;
            ids.swap(state.readAlone);
            const uint32_t generation = state.generation;
            // What was announced before these reads is older than they are.
            DrainWatchLocked(true);
            lock.unlock();
            std::vector<FollowedEntry> read = ReadAlone(ids);
            lock.lock();
            if (generation == state.generation) {
                for (const FollowedEntry& e : read) {
                    MergeLocked(e);
                }
            }
        }
        PostLocked();
    }
}

} // namespace

bool StartFollowing(HWND hwndMain, bool readWhole) {
    std::lock_guard lock(state.mutex);
    if (state.started) {
        return true; // already following: StopFollowing waits until its thread has gone
    }
    const int watch = tcpip::arp_watch_open();
    if (watch < 0) {
        return false;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int error = errno;
        tcpip::arp_watch_close(watch);
        errno = error;
        return false;
    }
    state.hwndMain = hwndMain;
    state.watch = watch;
    state.wake = wake;
    state.started = true;
    state.stopping = false;
    state.posted = false;
    ++state.generation;
    ClearPendingLocked();
    state.readWhole = readWhole;
    state.readWholeCounted = readWhole;
    state.readProxies = false;
    state.readAlone.clear();
    // Never joined: it ends on StopFollowing, or with the process.
    std::thread(FollowThread).detach();
    if (readWhole) {
        Wake();
    }
    return true;
}

void StopFollowing() {
    std::unique_lock lock(state.mutex);
    if (!state.started) {
        return;
    }
    state.stopping = true;
    ++state.generation;
    ClearPendingLocked();
    state.posted = false;
    Wake();
    // Until the watch is closed: a window made next (or a stack reset under a test)
    // must not meet this one's.
    state.ended.wait(lock, [] { return !state.started; });
}

bool Following() {
    std::lock_guard lock(state.mutex);
    return state.started && !state.stopping;
}

bool TakeFollowedChanges(FollowBatch& batch) {
    std::lock_guard lock(state.mutex);
    state.posted = false;
    if (!state.started || state.stopping) {
        return false;
    }
    const bool waiting =
        state.pending.wholeTable || state.pending.allProxies || !state.pending.entries.empty();
    if (!waiting) {
        return false;
    }
    batch = std::move(state.pending);
    batch.fullReads = state.fullReads;
    ClearPendingLocked();
    return true;
}

void FollowerTick(bool showing, const std::vector<EntryId>& inView, bool readProxies,
                  bool readWhole) {
    if (!showing) {
        return;
    }
    std::lock_guard lock(state.mutex);
    if (!state.started || state.stopping) {
        return;
    }
    state.readAlone.insert(state.readAlone.end(), inView.begin(), inView.end());
    state.readProxies |= readProxies;
    state.readWhole |= readWhole;
    Wake();
}

void FollowerReadAgain(const std::vector<EntryId>& entries) {
    std::lock_guard lock(state.mutex);
    if (!state.started || state.stopping) {
        return;
    }
    state.readAlone.insert(state.readAlone.end(), entries.begin(), entries.end());
    state.readProxies = true;
    Wake();
}

uint32_t FollowerFullReads() {
    std::lock_guard lock(state.mutex);
    return state.fullReads;
}

void FollowerBeforeDump() {
    std::lock_guard lock(state.mutex);
    if (!state.started || state.stopping) {
        return;
    }
    DrainWatchLocked(false);
    ++state.generation;
    ClearPendingLocked();
}
