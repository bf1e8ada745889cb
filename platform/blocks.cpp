#include "platform/blocks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Blocks are made and given back on the read-ahead's threads too.
static std::atomic<size_t> live_blocks = 0;

void* alloc_zeroed(size_t size) {
    // calloc(0) may return null; a block of at least one byte keeps "a block" meaning non-null.
    void* block = calloc(size ? size : 1, 1);
    if (!block) {
        fprintf(stderr, "sarvenith: out of memory allocating a block of %zu bytes\n", size);
        exit(1);
    }
    ++live_blocks;
    return block;
}

void free_block(void* block, size_t /*size*/) {
    if (block)
        --live_blocks;
    free(block);
}

size_t live_block_count() {
    return live_blocks;
}
