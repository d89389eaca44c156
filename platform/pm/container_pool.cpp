// The container's record pool: slabs, free lists, and the check that a pointer is one
// of our records.
#include "platform/pm/container_pool.h"

#include "platform/pm/internal.h"

#include <algorithm>
#include <cstring>

namespace {

using pmint::BlockHeader;
using pmint::kRecordAlign;

// The record space is rounded up to a multiple of the alignment so that the next block's header in
// a slab is aligned too. With an alignment of 16, sizes 100 and 112 both take 112 bytes after the
// header, and so share one stride and one free list.
size_t CNR_StrideOf(size_t size) {
    const size_t align = static_cast<size_t>(kRecordAlign);
    return sizeof(BlockHeader) + (size + align - 1) / align * align;
}

#ifndef TAVNIK_BENCH_WITHOUT_POOL
// A free block's record space holds the link to the next free block.
BlockHeader* CNR_NextFree(BlockHeader* header) {
    BlockHeader* next;
    // Copied as bytes, since no BlockHeader pointer object lives in the record space. The header
    // itself stays intact while the block is free.
    std::memcpy(&next, static_cast<const void*>(header + 1), sizeof next);
    return next;
}

void CNR_SetNextFree(BlockHeader* header, BlockHeader* next) {
    std::memcpy(static_cast<void*>(header + 1), &next, sizeof next);
}
#endif

} // namespace

namespace pmint {

#ifdef TAVNIK_BENCH_WITHOUT_POOL
// The plain way: one allocation a record, the live ones in a set that Find asks by
// address alone.
RecordPool::~RecordPool() {
    for (const BlockHeader* header : live_) {
        ::operator delete(const_cast<BlockHeader*>(header), kRecordAlign);
    }
}

RECORDCORE* RecordPool::Allocate(size_t size) {
    const size_t stride = CNR_StrideOf(size);
    auto* header = static_cast<BlockHeader*>(::operator new(stride, kRecordAlign, std::nothrow));
    if (header == nullptr) {
        return nullptr;
    }
    // The set's insertion may throw; the block then goes back and the caller sees a null, as when
    // memory runs out.
    try {
        live_.insert(header);
    } catch (const std::bad_alloc&) {
        ::operator delete(header, kRecordAlign);
        return nullptr;
    }
    header->size = size;
    header->state = BlockState::Allocated;
    auto* record = reinterpret_cast<RECORDCORE*>(header + 1);
    std::memset(static_cast<void*>(record), 0, size);
    return record;
}

void RecordPool::Free(RECORDCORE* record) {
    BlockHeader* header = HeaderOf(record);
    live_.erase(header);
    ::operator delete(header, kRecordAlign);
}

// The address is worked out as a number and looked up, never read through, so a pointer to a
// record already freed can be asked about.
BlockHeader* RecordPool::Find(const RECORDCORE* record) const {
    const auto at = reinterpret_cast<uintptr_t>(record) - sizeof(BlockHeader);
    auto it = live_.find(reinterpret_cast<const BlockHeader*>(at));
    return it != live_.end() ? const_cast<BlockHeader*>(*it) : nullptr;
}
#else
// Slabs go back whole, so records still in use end with the pool.
RecordPool::~RecordPool() {
    for (const Slab& slab : slabs_) {
        ::operator delete(reinterpret_cast<void*>(slab.base), kRecordAlign);
    }
}

RECORDCORE* RecordPool::Allocate(size_t size) {
    const size_t stride = CNR_StrideOf(size);
    FreeList* list = ListOf(stride);
    if (list == nullptr || (list->head == nullptr && !AddSlab(*list))) {
        return nullptr;
    }
    BlockHeader* header = list->head;
    // The link must be read before the memset below wipes it.
    list->head = CNR_NextFree(header);
    header->size = size;
    header->state = BlockState::Allocated;
    auto* record = reinterpret_cast<RECORDCORE*>(header + 1);
    std::memset(static_cast<void*>(record), 0, size);
    return record;
}

// The size kept in the header gives the stride Allocate used, so ListOf finds the list that
// already exists. The block goes to the head and is the next one handed out for that stride.
void RecordPool::Free(RECORDCORE* record) {
    BlockHeader* header = HeaderOf(record);
    header->state = BlockState::Free;
    FreeList* list = ListOf(CNR_StrideOf(header->size));
    CNR_SetNextFree(header, list->head);
    list->head = header;
}

// Gives the last slab starting at or below the address: with bases 1000 and 5000, 5200 gives the
// second and 900 none. The slab's end is not checked here; Find does that.
const RecordPool::Slab* RecordPool::SlabOf(uintptr_t at) const {
    auto slab = std::upper_bound(slabs_.begin(), slabs_.end(), at,
                                 [](uintptr_t a, const Slab& s) { return a < s.base; });
    if (slab == slabs_.begin()) {
        return nullptr;
    }
    --slab;
    return &*slab;
}

// A free block is found as well, so callers must look at the header's state.
BlockHeader* RecordPool::Find(const RECORDCORE* record) const {
    const auto at = reinterpret_cast<uintptr_t>(record);
    const Slab* slab = SlabOf(at);
    if (slab == nullptr || at < slab->base) {
        return nullptr;
    }
    const uintptr_t offset = at - slab->base;
    // Only the start of a record passes: with a stride of 128 and a header of 16, offsets 16 and
    // 144 do, 0 and 20 do not.
    if (offset >= slab->stride * kSlabBlocks || offset % slab->stride != sizeof(BlockHeader)) {
        return nullptr;
    }
    return reinterpret_cast<BlockHeader*>(at) - 1;
}

RecordPool::FreeList* RecordPool::ListOf(size_t stride) {
    for (FreeList& list : lists_) {
        if (list.stride == stride) {
            return &list;
        }
    }
    try {
        lists_.push_back(FreeList{stride, nullptr});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &lists_.back();
}

bool RecordPool::AddSlab(FreeList& list) {
    // Dividing keeps the product below from overflowing.
    if (list.stride > SIZE_MAX / kSlabBlocks) {
        return false;
    }
    void* memory = ::operator new(list.stride* kSlabBlocks, kRecordAlign, std::nothrow);
    if (memory == nullptr) {
        return false;
    }
    const auto base = reinterpret_cast<uintptr_t>(memory);
    auto at = std::upper_bound(slabs_.begin(), slabs_.end(), base,
                               [](uintptr_t a, const Slab& s) { return a < s.base; });
    try {
        // Inserted in address order, which SlabOf's search needs, and before any block is linked,
        // so that a failure leaves the free list as it was.
        slabs_.insert(at, Slab{base, list.stride});
    } catch (const std::bad_alloc&) {
        ::operator delete(memory, kRecordAlign);
        return false;
    }
    // Handed out from the lowest address up.
    for (size_t i = kSlabBlocks; i-- > 0;) {
        auto* header = reinterpret_cast<BlockHeader*>(base + i * list.stride);
        header->size = list.stride - sizeof(BlockHeader);
        header->state = BlockState::Free;
        CNR_SetNextFree(header, list.head);
        list.head = header;
    }
    return true;
}

#endif

} // namespace pmint
