// The GL thread's heap made ready for a load's GL work. Mesa takes fresh storage for every texture
// and display list the load makes (tens of megabytes for the default production), and the system
// hands out memory a page at its first touch: one page fault per 4 KB on the GL thread, the
// largest part of what an upload costs. heap_warm(bytes) sets that much aside at the top of the
// calling thread's heap and has a thread of its own make its pages present while the caller goes
// on, so the GL thread's blocks come from pages already there.
//
// For that, blocks up to 32 MB come from the heap rather than from mappings of their own, and
// what is freed stays in the heap (the process keeps what it once used). With another C library
// or system, a sanitizer's allocator, or a thread whose heap is not the one below the program
// break, nothing is warmed.
#pragma once

#include <cstddef>

// Warms `bytes` of the calling thread's heap on a thread of its own; a second call while one runs
// does nothing.
void heap_warm(size_t bytes);

// Waits for the warming thread to end.
void heap_warm_wait();
