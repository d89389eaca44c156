// The hardware address each neighbour was last seen with, so that a change is never
// missed: per address and interface, in a memory of fixed size.
//
// When the memory is full, the address gone from the table longest is forgotten first;
// one still in the table is forgotten only when every remembered address is (more than
// the table can hold). The window thread's alone.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

using MacBytes = std::array<uint8_t, 6>;

// What the memory says of one address on one interface.
struct MacHistory {
    MacBytes mac;      // as last seen
    MacBytes previous; // before the last change
    uint32_t changes;  // how often it changed this run; 0: never
    int64_t changedAt; // when it last changed, in the caller's seconds
};

class MacMemory {
  public:
    // Room for twice the largest table, so that a table full of new addresses still
    // finds the old ones it replaced.
    static constexpr uint32_t DEFAULT_CAPACITY = 20480;
    explicit MacMemory(uint32_t capacity = DEFAULT_CAPACITY);

    // The entry is in the table with mac now (second `now`): its history afterwards,
    // changes counted when mac differs from the one remembered.
    const MacHistory& Seen(uint32_t address, uint32_t key, const MacBytes& mac, int64_t now);
    // The entry left the table: it is among the first to be forgotten, oldest first.
    void Gone(uint32_t address, uint32_t key);
    // Every address left the table (a whole table is read again: those in it are Seen).
    void AllGone();
    // What is remembered of an entry, or null.
    const MacHistory* Find(uint32_t address, uint32_t key) const;

    uint32_t Size() const { return used_; }
    uint32_t Capacity() const { return capacity_; }

  private:
    static constexpr uint32_t NONE = UINT32_MAX;
    struct Slot {
        uint64_t id;
        MacHistory history;
        // The gone slots, from the one gone longest: the order they are forgotten in.
        uint32_t older;
        uint32_t newer;
        bool present;
    };
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    static uint64_t IdOf(uint32_t address, uint32_t key) { return uint64_t{address} << 32 | key; }
    uint32_t Home(uint64_t id) const;
    uint32_t FindSlot(uint64_t id) const;
    void InsertIndex(uint32_t slot);
    void EraseIndex(uint32_t slot);
    void Unlink(uint32_t slot);
    void LinkNewest(uint32_t slot);
    uint32_t Take();

    uint32_t capacity_;
    uint32_t indexMask_;
    // From calloc, zero until used: the memory is as large as it ever gets from the
    // start, but only what is used is resident (refresh_bench's resident figure).
    std::unique_ptr<Slot[], FreeDeleter> slots_;
    // Open addressing, slot number + 1 (0: empty), probed linearly.
    std::unique_ptr<uint32_t[], FreeDeleter> index_;
    uint32_t used_ = 0; // slots ever taken, [0, used_)
    uint32_t oldestGone_ = NONE;
    uint32_t newestGone_ = NONE;
    uint32_t presentCursor_ = 0; // where to look for a present slot to give up when all are
};
