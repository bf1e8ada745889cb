// Zeroed heap blocks for the loaders' large buffers (decoded pictures, text bitmaps, model arrays).
#pragma once

#include <cstddef>

// A new block of `size` bytes, every byte zero. A block that cannot be had ends the program with a
// one-line message: the loaders have no failure path, and writing into a block we did not get is
// never an option.
void* alloc_zeroed(size_t size);

// Gives back a block from alloc_zeroed. Callers state the size they allocated; the release itself
// does not depend on it.
void free_block(void* block, size_t size);

// How many blocks from alloc_zeroed have not been given back: a reset of everything that loads
// brings it back to what it was before the load.
size_t live_block_count();
