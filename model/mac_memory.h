// The hardware address each neighbour was last seen with, so that a change is never
// missed: per address and interface, in a memory of fixed size.
//
// When the memory is full, the address gone from the table longest is forgotten first;
// one still in the table is forgotten only when every remembered address is (more than
// the table can hold). The window thread's alone.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

using MacBytes = std::array<uint8_t, 6>;

// What the memory says of one address on one interface.
struct MacHistory {
    MacBytes mac{};        // as last seen
    MacBytes previous{};   // before the last change
    uint32_t changes = 0;  // how often it changed this run; 0: never
    int64_t changedAt = 0; // when it last changed, in the caller's seconds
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

    uint32_t Size() const { return static_cast<uint32_t>(index_.size()); }
    uint32_t Capacity() const { return capacity_; }

  private:
    static constexpr uint32_t NONE = UINT32_MAX;
    struct Slot {
        uint64_t id;
        MacHistory history;
        bool present;
        // The gone slots, from the one gone longest: the order they are forgotten in.
        uint32_t older;
        uint32_t newer;
    };
    static uint64_t IdOf(uint32_t address, uint32_t key) { return uint64_t{address} << 32 | key; }
    void Unlink(uint32_t slot);
    void LinkNewest(uint32_t slot);
    uint32_t Take();

    uint32_t capacity_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    std::unordered_map<uint64_t, uint32_t> index_;
    uint32_t oldestGone_ = NONE;
    uint32_t newestGone_ = NONE;
    uint32_t presentCursor_ = 0; // where to look for a present slot to give up when all are
};
