#include "platform/heap.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/background.h"

// A sanitizer's allocator stands in for glibc's: the heap set aside would not be the one the GL
// thread's blocks come from, and the blocks it frees may be unmapped before they are touched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SARVENITH_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SARVENITH_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && defined(__linux__) && !defined(SARVENITH_SANITIZER_ALLOCATOR)
#define SARVENITH_WARMS_HEAP 1
#include <malloc.h>
#include <unistd.h>
#endif

namespace {

std::thread warming;

#ifdef SARVENITH_WARMS_HEAP

// The largest block glibc lets come from the heap (half its largest heap of 64 MB); what is
// freed stays unless the heap's free top grows past the trim threshold.
constexpr size_t heap_block_limit = size_t(32) << 20;
constexpr size_t kept_free_limit = size_t(1) << 30;
// The region is set aside in blocks below that limit, then freed into one free top.
constexpr size_t set_aside_block = size_t(16) << 20;
// Pages are made present one at a time, by a write fault each (see touch). The smallest page
// size of the systems we run on; a larger one is touched more often than it needs, nothing else.
constexpr size_t page = 4096;
// Behind the read-ahead's workers too: pages it has not made present yet the GL thread makes
// itself.
constexpr int background_steps = 10;

// Makes the page holding `at` present without changing its bytes: an atomic add of zero is a
// write to the processor (a write fault makes the page, where absent, the zero page a first write
// would have made) and leaves whatever the page's holder wrote, even a write at the same moment.
// A fault holds only the heap's own mapping, not the process's whole memory map, so this thread,
// descheduled in the middle of one, delays no other thread's mappings (new threads' stacks, a
// context's). MADV_POPULATE_WRITE, which does the same a stretch at a time, holds the whole map
// for each call: the read-ahead's threads, created while the warming ran, took 40 ms to start.
// The region stays mapped while it is touched: its blocks were freed into the top of the heap
// below the program break, which glibc gives back to the system only past the trim threshold set
// below (see in_program_break_heap for the heaps that could go sooner).
void touch(uintptr_t at) {
    __atomic_fetch_add(reinterpret_cast<unsigned char*>(at), 0, __ATOMIC_RELAXED);
}

void populate(char* start, size_t bytes) {
    run_in_background(background_steps);
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~uintptr_t(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~uintptr_t(page - 1);
    for (uintptr_t at = first; at < end; at += page)
        touch(at);
}

// The bytes from the first block to the end of the last one that follows it in the heap without a
// gap (each block lies a chunk header past the one before): only they are touched, as nothing but
// the heap's own free top is. A heap that could not grow in place (a failed block, or one from
// elsewhere) ends the run there.
constexpr size_t chunk_header_limit = 64;
size_t heap_run_bytes(const std::vector<char*>& blocks) {
    size_t run = set_aside_block;
    for (size_t k = 1; k < blocks.size(); ++k) {
        uintptr_t previous = reinterpret_cast<uintptr_t>(blocks[k - 1]);
        uintptr_t next = reinterpret_cast<uintptr_t>(blocks[k]);
        if (!blocks[k] || next < previous + set_aside_block ||
            next > previous + set_aside_block + chunk_header_limit)
            break;
        run = next + set_aside_block - reinterpret_cast<uintptr_t>(blocks.front());
    }
    return run;
}

// True when [start, start + bytes) lies below the program break, in the heap glibc grows with
// brk: that heap shrinks only by trimming its top. A thread's own arena lives in mappings that
// glibc unmaps whole once they are free, whatever the threshold, and a touch there could fault
// on a page no longer mapped: such a heap is not warmed.
bool in_program_break_heap(const char* start, size_t bytes) {
    uintptr_t program_break = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t first = reinterpret_cast<uintptr_t>(start);
    return first < program_break && bytes <= program_break - first;
}

void warm(size_t bytes) {
    mallopt(M_MMAP_THRESHOLD, int(heap_block_limit));
    mallopt(M_TRIM_THRESHOLD, int(kept_free_limit));
    std::vector<char*> blocks;
    for (size_t set_aside = 0; set_aside < bytes; set_aside += set_aside_block)
        blocks.push_back(static_cast<char*>(malloc(set_aside_block)));
    if (blocks.empty() || !blocks.front())
        return;
    // Consecutive in the heap: freed, they are its free top, from which the next blocks come.
    char* start = blocks.front();
    size_t warmed = heap_run_bytes(blocks);
    bool warmable = in_program_break_heap(start, warmed);
    for (char* block : blocks)
        free(block);
    if (!warmable)
        return;
    // An exit while the thread runs would destroy a joinable thread (std::terminate).
    static bool joined_at_exit = false;
    if (!joined_at_exit)
        joined_at_exit = std::atexit(heap_warm_wait) == 0;
    warming = std::thread(populate, start, warmed);
}

#else

void warm(size_t) {}

#endif

}  // namespace

void heap_warm(size_t bytes) {
    if (!warming.joinable())
        warm(bytes);
}

void heap_warm_wait() {
    if (warming.joinable())
        warming.join();
}
