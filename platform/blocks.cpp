#include "platform/blocks.h"

#include <cstdio>
#include <cstdlib>

void* alloc_zeroed(size_t size) {
    // calloc(0) may return null; a block of at least one byte keeps "a block" meaning non-null.
    void* block = calloc(size ? size : 1, 1);
    if (!block) {
        fprintf(stderr, "sarvenith: out of memory allocating a block of %zu bytes\n", size);
        exit(1);
    }
    return block;
}

void free_block(void* block, size_t /*size*/) {
    free(block);
}
