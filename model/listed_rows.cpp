// The rows listed while following: a flag a slot and an index by entry.
#include "model/listed_rows.h"

#include <algorithm>
#include <vector>

bool rowsFollowed = false;

namespace {

// The index by entry: open addressing over slot numbers, probed linearly, the entry's
// own bytes compared. Emptied with one fill and never allocating, since a refresh's
// start and end empty and refill it (refresh_bench: the click to the first send, and
// the painted list, at 10240 entries).
constexpr uint32_t INDEX_SIZE = 32768; // a power of two, over 1.5 times the slots
static_assert(INDEX_SIZE >= SNAPSHOT_SLOTS + SNAPSHOT_SLOTS / 2);
constexpr int32_t EMPTY = -1;

bool ProxyOf(const ArpTableEntry& e) {
    return (e.flags & tcpip::ATF_PUBL) != 0;
}

uint32_t HashOf(uint32_t address, uint32_t key, bool proxy) {
    uint64_t h = (uint64_t{address} << 32 | key) ^ (proxy ? 0x9E3779B97F4A7C15 : 0);
    h *= 0xBF58476D1CE4E5B9;
    return static_cast<uint32_t>(h >> 49) & (INDEX_SIZE - 1);
}

bool IsEntry(int32_t slot, uint32_t address, uint32_t key, bool proxy) {
    const ArpTableEntry& e = arpSnapshot.rawTable[slot];
    return e.ipAddress == address && e.interfaceKey == key && ProxyOf(e) == proxy;
}

struct Listed {
    std::vector<uint8_t> slots = std::vector<uint8_t>(SNAPSHOT_SLOTS, 0);
    std::vector<int32_t> index = std::vector<int32_t>(INDEX_SIZE, EMPTY);
    int32_t count = 0;
    int32_t unindexed = 0; // slots [0, unindexed) listed in bulk, not yet in the index
};
Listed& listed() {
    static Listed l;
    return l;
}

uint32_t HashOfSlot(int32_t i) {
    const ArpTableEntry& e = arpSnapshot.rawTable[i];
    return HashOf(e.ipAddress, e.interfaceKey, ProxyOf(e));
}

void Insert(Listed& l, int32_t i) {
    uint32_t at = HashOfSlot(i);
    while (l.index[at] != EMPTY) {
        at = (at + 1) & (INDEX_SIZE - 1);
    }
    l.index[at] = i;
}

// Takes slot i out, shifting back the slots probed past it so that none is cut off.
void Erase(Listed& l, int32_t i) {
    uint32_t at = HashOfSlot(i);
    while (l.index[at] != EMPTY && l.index[at] != i) {
        at = (at + 1) & (INDEX_SIZE - 1);
    }
    if (l.index[at] == EMPTY) {
        return;
    }
    for (uint32_t next = (at + 1) & (INDEX_SIZE - 1); l.index[next] != EMPTY;
         next = (next + 1) & (INDEX_SIZE - 1)) {
        const uint32_t home = HashOfSlot(l.index[next]);
        // next may move to at when its home is not in (at, next], cyclically.
        const bool stays = at <= next ? (home > at && home <= next) : (home > at || home <= next);
        if (!stays) {
            l.index[at] = l.index[next];
            at = next;
        }
    }
    l.index[at] = EMPTY;
}

// The slots listed in bulk join the index when it is first read: a refresh's end
// costs nothing for it (refresh_bench's painted list at 10240 entries).
void IndexRefreshSlots(Listed& l) {
    for (int32_t i = 0; i < l.unindexed; ++i) {
        if (l.slots[static_cast<size_t>(i)] != 0) {
            Insert(l, i);
        }
    }
    l.unindexed = 0;
}

} // namespace

bool SlotListed(int32_t i) {
    if (!rowsFollowed) {
        return i >= 0 && i < entryCount.load(std::memory_order_acquire);
    }
    return i >= 0 && i < SNAPSHOT_SLOTS && listed().slots[static_cast<size_t>(i)] != 0;
}

int32_t ListedSlotOf(uint32_t address, uint32_t key, bool proxy) {
    if (!rowsFollowed) {
        const int32_t count = entryCount.load(std::memory_order_acquire);
        for (int32_t i = 0; i < count; ++i) {
            if (IsEntry(i, address, key, proxy)) {
                return i;
            }
        }
        return -1;
    }
    Listed& l = listed();
    IndexRefreshSlots(l);
    for (uint32_t at = HashOf(address, key, proxy); l.index[at] != EMPTY;
         at = (at + 1) & (INDEX_SIZE - 1)) {
        if (IsEntry(l.index[at], address, key, proxy)) {
            return l.index[at];
        }
    }
    return -1;
}

int32_t ListedCount() {
    return rowsFollowed ? listed().count : entryCount.load(std::memory_order_acquire);
}

void ListSlot(int32_t i) {
    Listed& l = listed();
    if (l.slots[static_cast<size_t>(i)] != 0) {
        return;
    }
    l.slots[static_cast<size_t>(i)] = 1;
    if (i >= l.unindexed) {
        Insert(l, i);
    }
    ++l.count;
}

void UnlistSlot(int32_t i) {
    Listed& l = listed();
    if (l.slots[static_cast<size_t>(i)] == 0) {
        return;
    }
    l.slots[static_cast<size_t>(i)] = 0;
    if (i >= l.unindexed) {
        Erase(l, i);
    }
    --l.count;
}

void UnlistAll() {
    Listed& l = listed();
    std::fill(l.slots.begin(), l.slots.end(), 0);
    std::fill(l.index.begin(), l.index.end(), EMPTY);
    l.count = 0;
    l.unindexed = 0;
}

void ListRefreshSlots(int32_t count) {
    UnlistAll();
    Listed& l = listed();
    std::fill_n(l.slots.begin(), count, 1);
    l.count = count;
    l.unindexed = count;
}
