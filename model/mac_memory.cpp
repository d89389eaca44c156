// The memory of the hardware addresses neighbours were last seen with.
#include "model/mac_memory.h"

MacMemory::MacMemory(uint32_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    // All of it at once: a memory that grows under churn is one that never shrinks back,
    // and one that is full from the start keeps the program's size flat.
    slots_.resize(capacity_);
    free_.reserve(capacity_);
    for (uint32_t i = capacity_; i-- > 0;) {
        free_.push_back(i);
    }
    index_.reserve(capacity_);
}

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

// A slot for a new address: a free one, else the one gone longest, else any.
uint32_t MacMemory::Take() {
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
        return slot;
    }
    if (oldestGone_ != NONE) {
        slot = oldestGone_;
        Unlink(slot);
    } else {
        slot = presentCursor_;
        presentCursor_ = (presentCursor_ + 1) % capacity_;
    }
    index_.erase(slots_[slot].id);
    return slot;
}

const MacHistory& MacMemory::Seen(uint32_t address, uint32_t key, const MacBytes& mac,
                                  int64_t now) {
    const uint64_t id = IdOf(address, key);
    if (auto it = index_.find(id); it != index_.end()) {
        Slot& s = slots_[it->second];
        if (!s.present) {
            Unlink(it->second);
            s.present = true;
        }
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
    s.history = MacHistory{};
    s.history.mac = mac;
    s.present = true;
    s.older = s.newer = NONE;
    index_.emplace(id, slot);
    return s.history;
}

void MacMemory::Gone(uint32_t address, uint32_t key) {
    auto it = index_.find(IdOf(address, key));
    if (it == index_.end() || !slots_[it->second].present) {
        return;
    }
    slots_[it->second].present = false;
    LinkNewest(it->second);
}

const MacHistory* MacMemory::Find(uint32_t address, uint32_t key) const {
    auto it = index_.find(IdOf(address, key));
    return it == index_.end() ? nullptr : &slots_[it->second].history;
}

void MacMemory::AllGone() {
    for (const auto& [id, slot] : index_) {
        if (slots_[slot].present) {
            slots_[slot].present = false;
            LinkNewest(slot);
        }
    }
}
