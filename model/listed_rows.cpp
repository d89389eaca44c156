// The rows listed while following: a flag a slot and an index by entry.
#include "model/listed_rows.h"

#include <unordered_map>
#include <vector>

bool rowsFollowed = false;

namespace {

uint64_t IdOf(uint32_t address, uint32_t key, bool proxy) {
    // The key of a proxy entry of no interface is all ones, so the kind is a bit apart.
    return (uint64_t{address} << 32 | key) ^ (proxy ? uint64_t{1} << 63 | 1 : 0);
}

struct Listed {
    std::vector<uint8_t> slots = std::vector<uint8_t>(SNAPSHOT_SLOTS, 0);
    // A slot an entry; a proxy and a neighbour entry of one address both have theirs.
    std::unordered_multimap<uint64_t, int32_t> byEntry;
    int32_t count = 0;
    Listed() { byEntry.reserve(SNAPSHOT_SLOTS); }
};
Listed& listed() {
    static Listed l;
    return l;
}

uint64_t IdOfSlot(int32_t i) {
    const ArpTableEntry& e = arpSnapshot.rawTable[i];
    return IdOf(e.ipAddress, e.interfaceKey, (e.flags & tcpip::ATF_PUBL) != 0);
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
            const ArpTableEntry& e = arpSnapshot.rawTable[i];
            if (e.ipAddress == address && e.interfaceKey == key &&
                ((e.flags & tcpip::ATF_PUBL) != 0) == proxy) {
                return i;
            }
        }
        return -1;
    }
    auto [from, to] = listed().byEntry.equal_range(IdOf(address, key, proxy));
    for (auto it = from; it != to; ++it) {
        const ArpTableEntry& e = arpSnapshot.rawTable[it->second];
        if (e.ipAddress == address && e.interfaceKey == key &&
            ((e.flags & tcpip::ATF_PUBL) != 0) == proxy) {
            return it->second;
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
    l.byEntry.emplace(IdOfSlot(i), i);
    ++l.count;
}

void UnlistSlot(int32_t i) {
    Listed& l = listed();
    if (l.slots[static_cast<size_t>(i)] == 0) {
        return;
    }
    l.slots[static_cast<size_t>(i)] = 0;
    auto [from, to] = l.byEntry.equal_range(IdOfSlot(i));
    for (auto it = from; it != to; ++it) {
        if (it->second == i) {
            l.byEntry.erase(it);
            break;
        }
    }
    --l.count;
}

void UnlistAll() {
    Listed& l = listed();
    std::fill(l.slots.begin(), l.slots.end(), 0);
    l.byEntry.clear();
    l.count = 0;
}
