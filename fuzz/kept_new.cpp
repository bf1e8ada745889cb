// operator new and delete over kept blocks from 64 KB on, for a target whose own large
// allocations (the packer's match tables and parse nodes) would otherwise be mapped anew on every
// run (see kept_blocks.h). Linked into the targets that want it, replacing the sanitizer's; free
// is wrapped in those targets, so delete gives a kept block back to its slot.
#include <cstdlib>
#include <new>

#include "kept_blocks.h"

namespace {

void* allocate(size_t size) noexcept {
    return size >= (64u << 10) ? take_kept_block(size) : std::malloc(size ? size : 1);
}

void* allocate_or_throw(size_t size) {
    void* p = allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) {
    return allocate_or_throw(size);
}
void* operator new[](size_t size) {
    return allocate_or_throw(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
