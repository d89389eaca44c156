// The memory of the hardware addresses neighbours were last seen with.
#include "model/mac_memory.h"

#include <bit>
#include <new>

namespace {

template <typename T>
T* ZeroedArray(size_t count) {
    // Nothing is constructed here: T must be usable as zero bytes, as an index of zeros is an
    // empty one.
    void* p = std::calloc(count, sizeof(T));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(p);
}

} // namespace

// The default 20480 slots ask for 30720 index places, rounded up to 32768, so at least 12288 stay
// empty to end a probe. The power of two lets a mask wrap it.
MacMemory::MacMemory(uint32_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity),
      indexMask_(std::bit_ceil(capacity_ + capacity_ / 2) - 1),
      slots_(ZeroedArray<Slot>(capacity_)), index_(ZeroedArray<uint32_t>(size_t{indexMask_} + 1)) {}

uint32_t MacMemory::Home(uint64_t id) const {
    return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15) >> 40) & indexMask_;
}

// The probe ends at the first empty place, so an erase may not leave a hole between an id's home
// and its place.
uint32_t MacMemory::FindSlot(uint64_t id) const {
    for (uint32_t at = Home(id); index_[at] != 0; at = (at + 1) & indexMask_) {
        if (slots_[index_[at] - 1].id == id) {
            return index_[at] - 1;
        }
    }
    return NONE;
}

// The slot's id must be set already and not be in the index, since duplicates are not looked for.
void MacMemory::InsertIndex(uint32_t slot) {
    uint32_t at = Home(slots_[slot].id);
    while (index_[at] != 0) {
        at = (at + 1) & indexMask_;
    }
    index_[at] = slot + 1;
}

// Takes slot out of the index, shifting back those probed past it.
void MacMemory::EraseIndex(uint32_t slot) {
    uint32_t at = Home(slots_[slot].id);
    while (index_[at] != 0 && index_[at] != slot + 1) {
        at = (at + 1) & indexMask_;
    }
    if (index_[at] == 0) {
        return;
    }
    for (uint32_t next = (at + 1) & indexMask_; index_[next] != 0; next = (next + 1) & indexMask_) {
        const uint32_t home = Home(slots_[index_[next] - 1].id);
        // With the hole at 5 and next at 7, a home of 6 stays, but one of 5 moves, or its probe
        // would stop at the hole.
        const bool stays = at <= next ? (home > at && home <= next) : (home > at || home <= next);
        if (!stays) {
            index_[at] = index_[next];
            at = next;
        }
    }
    index_[at] = 0;
}

// Only for a gone slot: a present one has no neighbours, so both ends of the list would become
// NONE.
void MacMemory::Unlink(uint32_t slot) {
    Slot& s = slots_[slot];
    (s.older != NONE ? slots_[s.older].newer : oldestGone_) = s.newer;
    (s.newer != NONE ? slots_[s.newer].older : newestGone_) = s.older;
    s.older = s.newer = NONE;
}

void MacMemory::LinkNewest(uint32_t slot) {
    Slot& s = slots_[slot];
    s.older = newestGone_;
    s.newer = NONE;
    (newestGone_ != NONE ? slots_[newestGone_].newer : oldestGone_) = slot;
    newestGone_ = slot;
}

// A slot for a new address: one never used, else the one gone longest, else any.
uint32_t MacMemory::Take() {
    if (used_ < capacity_) {
        return used_++;
    }
    uint32_t slot;
    if (oldestGone_ != NONE) {
        slot = oldestGone_;
        Unlink(slot);
    } else {
        slot = presentCursor_;
        presentCursor_ = (presentCursor_ + 1) % capacity_;
    }
    // Must come before the caller overwrites the id, from which the old place is found.
    EraseIndex(slot);
    return slot;
}

// The history returned lies in the slot itself, so a later call may change it or give it to
// another address.
const MacHistory& MacMemory::Seen(uint32_t address, uint32_t key, const MacBytes& mac,
                                  int64_t now) {
    const uint64_t id = IdOf(address, key);
    if (const uint32_t found = FindSlot(id); found != NONE) {
        Slot& s = slots_[found];
        if (!s.present) {
            Unlink(found);
            s.present = true;
        }
        // Compared for a returning entry too, so a change made while it was gone counts.
        if (s.history.mac != mac) {
            s.history.previous = s.history.mac;
            s.history.mac = mac;
            ++s.history.changes;
            s.history.changedAt = now;
        }
        return s.history;
    }
    const uint32_t slot = Take();
    Slot& s = slots_[slot];
    s.id = id;
    s.history = MacHistory{mac, {}, 0, 0};
    s.present = true;
    s.older = s.newer = NONE;
    InsertIndex(slot);
    return s.history;
}

void MacMemory::Gone(uint32_t address, uint32_t key) {
    const uint32_t slot = FindSlot(IdOf(address, key));
    // A second Gone must not link the slot twice.
    if (slot == NONE || !slots_[slot].present) {
        return;
    }
    slots_[slot].present = false;
    LinkNewest(slot);
}

// Those already gone keep their places and are forgotten before the ones added here, which follow
// in slot order.
void MacMemory::AllGone() {
    for (uint32_t slot = 0; slot < used_; ++slot) {
        if (slots_[slot].present) {
            slots_[slot].present = false;
            LinkNewest(slot);
        }
    }
}

const MacHistory* MacMemory::Find(uint32_t address, uint32_t key) const {
    const uint32_t slot = FindSlot(IdOf(address, key));
    return slot == NONE ? nullptr : &slots_[slot].history;
}
