// Lets tests and fuzz targets stand in for the extractor's allocations (the decoding window and
// the entry's block), to exercise allocation failures.
#pragma once

#include <cstddef>

// fn must return blocks that free() releases (the caller frees the entry's block), or null to
// fail. nullptr restores malloc.
using ArchiveAllocFn = void* (*)(size_t size);
void archive_set_allocator(ArchiveAllocFn fn);
