// The container's record pool: records come from slabs of equal blocks, one free list
// per block size, and go back to it when freed, so that refresh after refresh takes
// its rows from the same memory. cnr_paint_bench refill: 0.333 ms with it, 0.954 ms with
// one allocation a record and a set of the live ones for Find; container_stall_bench
// batched, all rows shown: 3.92 against 4.16 ms (POOL; README, "The window system's
// speed mechanisms").
#pragma once

#include "platform/pm/pm.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_set>
#include <vector>

namespace pmint {

// Records hold the caller's own fields after the header: aligned for any of them.
inline constexpr std::align_val_t kRecordAlign{alignof(std::max_align_t)};

enum class BlockState : uint32_t {
    Free,
    Allocated, // the caller's, not in the list
    Inserted,
    Chained, // named by the insertion being checked
};

// In front of every record. A record counts as ours only when it lies where a block's
// record starts inside one of the pool's slabs, so no foreign pointer is ever read.
struct BlockHeader {
    uint64_t size; // header and extra bytes of the record
    BlockState state;
    uint32_t sequence; // its place in the table's order (container_sort.h)
};
static_assert(sizeof(BlockHeader) == static_cast<size_t>(kRecordAlign));

class RecordPool {
  public:
    RecordPool() = default;
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;
    ~RecordPool();

    // A zeroed record of size bytes, or null when memory runs out.
    RECORDCORE* Allocate(size_t size);
    void Free(RECORDCORE* record);
    // The header of one of our records, or null for any other pointer.
    BlockHeader* Find(const RECORDCORE* record) const;

    // The header of a record known to be ours.
    static BlockHeader* HeaderOf(RECORDCORE* record) {
        return reinterpret_cast<BlockHeader*>(record) - 1;
    }
    static const BlockHeader* HeaderOf(const RECORDCORE* record) {
        return reinterpret_cast<const BlockHeader*>(record) - 1;
    }

  private:
#ifndef TAVNIK_BENCH_WITHOUT_POOL
    static constexpr size_t kSlabBlocks = 256;
    struct Slab {
        uintptr_t base;
        size_t stride;
    };
    struct FreeList {
        size_t stride;
        BlockHeader* head;
    };

    FreeList* ListOf(size_t stride);
    bool AddSlab(FreeList& list);
    const Slab* SlabOf(uintptr_t at) const;

    std::vector<Slab> slabs_; // by address
    std::vector<FreeList> lists_;
#else
    std::unordered_set<const BlockHeader*> live_;
#endif
};

} // namespace pmint
