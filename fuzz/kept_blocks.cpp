// Kept blocks for the fuzz targets' large allocations (see kept_blocks.h).
#include "kept_blocks.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>

#include "archive/alloc_hook.h"

namespace {

constexpr size_t kKeptFrom = 64u << 10;
constexpr int kSlots = 16;

struct KeptBlock {
    uint8_t* bytes = nullptr;
    size_t capacity = 0;
    bool in_use = false;
};

KeptBlock slots[kSlots];

// Doubles from 64 KB until size fits: a request for 100 KB gets 128 KB, and later ones up to that
// can reuse the block.
size_t rounded_capacity(size_t size) {
    size_t capacity = kKeptFrom;
    while (capacity < size)
        capacity <<= 1;
    return capacity;
}

// The free slot whose block fits size most tightly; else a free slot to grow; else null.
KeptBlock* free_slot_for(size_t size) {
    KeptBlock* best = nullptr;
    // A slot not yet filled has capacity 0, which makes it the smallest spare, so empty slots are
    // used up before an idle block is freed for a larger one.
    KeptBlock* spare = nullptr;
    for (KeptBlock& b : slots) {
        if (b.in_use)
            continue;
        if (b.capacity >= size && (best == nullptr || b.capacity < best->capacity))
            best = &b;
        else if (spare == nullptr || b.capacity < spare->capacity)
            spare = &b;
    }
    return best ? best : spare;
}

void* limited_allocation(size_t size) {
    if (size > kArchiveAllocationLimit)
        return nullptr;
    return size >= kKeptFrom ? take_kept_block(size) : std::malloc(size);
}

}  // namespace

// With the linker's --wrap=free, calls to free land in __wrap_free and this name reaches the
// allocator's own.
extern "C" void __real_free(void* p);

void* take_kept_block(size_t size) {
    KeptBlock* b = free_slot_for(size);
    if (b == nullptr)
        return std::malloc(size);
    if (b->capacity < size) {
        if (b->bytes != nullptr) {
            ASAN_UNPOISON_MEMORY_REGION(b->bytes, b->capacity);
            __real_free(b->bytes);
        }
        b->capacity = rounded_capacity(size);
        b->bytes = static_cast<uint8_t*>(std::malloc(b->capacity));
        if (b->bytes == nullptr) {
            // Back to an empty slot: a stale capacity would let a later request match a null
            // block.
            b->capacity = 0;
            return nullptr;
        }
    }
    b->in_use = true;
    // A reused block is still poisoned from its last return, so the bytes asked for are opened
    // first and the tail closed: 100 KB in a 128 KB block leaves 28 KB off limits.
    ASAN_UNPOISON_MEMORY_REGION(b->bytes, size);
    ASAN_POISON_MEMORY_REGION(b->bytes + size, b->capacity - size);
    return b->bytes;
}

bool give_back_kept_block(void* p) {
    if (p == nullptr)
        return false;
    for (KeptBlock& b : slots) {
        if (b.in_use && b.bytes == p) {
            b.in_use = false;
            ASAN_POISON_MEMORY_REGION(b.bytes, b.capacity);
            return true;
        }
    }
    return false;
}

void use_kept_blocks_for_archive() {
    archive_set_allocator(limited_allocation);
}

// Null and blocks from plain malloc match no slot and go on to the allocator.
extern "C" void __wrap_free(void* p) {
    if (!give_back_kept_block(p))
        __real_free(p);
}
