// Large blocks kept between a fuzz target's runs: under AddressSanitizer every block of more than
// about 128 KB is mapped, poisoned, faulted in and unmapped on every allocation, which for the
// extractor's decoding window and the packer's match tables costs far more than the run's work.
// A kept block is poisoned except for the bytes its user asked for, and whole while it is given
// back, so overruns and uses after free are still caught.
#pragma once

#include <cstddef>

// The extractor refuses entries beyond this like a failed allocation: they claim any size up to
// 4 GB.
inline constexpr size_t kArchiveAllocationLimit = 2u << 20;

// Sets the extractor's allocator to kept blocks from 64 KB on (malloc below), refusing blocks
// over kArchiveAllocationLimit. The target must be linked with free wrapped (the
// fuzz_kept_blocks library does it), so that a kept block goes back to its slot.
void use_kept_blocks_for_archive();

// A kept block of at least size bytes, or malloc's when every slot is busy.
void* take_kept_block(size_t size);
// Gives p back to its slot; false when p is not a kept block.
bool give_back_kept_block(void* p);
