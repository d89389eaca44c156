// The follower: a thread that reads the stack's announcements of changes to its table
// (and what the stack never announces: proxy entries, and use) and hands them to the
// main window, merged, one message at a time.
//
// The window applies what it is handed on its own thread, between messages and never
// during a refresh (the snapshot is the worker's then): each change reaches a row there.
// A refresh's dump drops everything read before it (FollowerBeforeDump), since the dump
// holds it already; what is read after it is applied after it.
#pragma once

#include "model/arp_snapshot.h"
#include "platform/pm/pm.h"
#include "platform/tcpip/tcpip.h"

#include <cstdint>
#include <functional>
#include <vector>

// From the follower, when changes wait for TakeFollowedChanges; none is posted again
// until they are taken.
inline constexpr ULONG WM_TABLE_CHANGED = WM_USER + 4; // 0x1004

// An entry as the window's rows name it: a proxy entry and a neighbour entry of one
// address on one interface are two entries.
struct EntryId {
    uint32_t address; // network byte order
    uint32_t key;
    bool proxy;
    friend bool operator==(const EntryId&, const EntryId&) = default;
};
inline EntryId IdOfEntry(const ArpTableEntry& entry) {
    return {entry.ipAddress, entry.interfaceKey, (entry.flags & tcpip::ATF_PUBL) != 0};
}
struct EntryIdHash {
    size_t operator()(const EntryId& id) const {
        return std::hash<uint64_t>()((uint64_t{id.address} << 32 | id.key) * 2 + id.proxy);
    }
};

// One entry as it now is, or gone.
struct FollowedEntry {
    ArpTableEntry entry; // gone: only its address, key and ATF_PUBL
    uint32_t usedAge;    // ARP_AGE_UNKNOWN when the stack keeps none
    bool gone;
};

// What changed since the last batch the window took, each entry once (its last word).
struct FollowBatch {
    // The entries are the whole table as read again (after lost announcements): rows
    // not among them are gone. tableEntries is that read's count.
    bool wholeTable = false;
    int32_t tableEntries = 0;
    int tableError = 0;
    // The entries hold every proxy entry: proxy rows not among them are gone.
    bool allProxies = false;
    std::vector<FollowedEntry> entries;
    uint32_t fullReads = 0; // reads of the whole table since following began
};

// Opens the watch and starts the thread (once per process), posting to hwndMain; made
// before the first refresh's dump, so that nothing after it is missed. readWhole: read
// the whole table at once (following turned on after a refresh), else the next dump is
// the base. false, with errno, when the stack gives no watch.
bool StartFollowing(HWND hwndMain, bool readWhole);
// Closes the watch, and returns once it is closed; the rows stay as they are. Anything
// not yet taken is dropped.
void StopFollowing();
bool Following();

// Window thread: the changes waiting, merged; false when there are none.
bool TakeFollowedChanges(FollowBatch& batch);
// Window thread, once a second while following: whether the window is showing, and
// the entries in view, which are read again alone (their ages, which no announcement
// tells); readProxies: the proxy entries too. Nothing is read while not showing.
void FollowerTick(bool showing, const std::vector<EntryId>& inView, bool readProxies,
                  bool readWhole);
// Window thread, after a change of its own: the proxy entries read again now, and these
// entries (which their announcements also bring).
void FollowerReadAgain(const std::vector<EntryId>& entries);

// How often the whole table was read again since the process started after lost
// announcements, or when following was turned on after a refresh (not the reads now and
// then of FollowerTick).
uint32_t FollowerFullReads();

// The refresh worker, before its dump: what was read so far is dropped.
void FollowerBeforeDump();
