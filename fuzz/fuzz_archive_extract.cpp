// Arbitrary bytes as a RAR archive: the walk over every entry (with and without contents) and
// archive_extract of the entries it names must neither crash, hang nor touch memory outside
// the extractor's blocks.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/alloc_hook.h"
#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/walk.h"

namespace {

// Entries claim any size up to 4 GB; blocks beyond this are refused like a failed allocation.
constexpr size_t kAllocationLimit = 2u << 20;

// Blocks from this size on (the decoding window, large entries) come from a few kept blocks:
// under the sanitizer every such block would otherwise be mapped, poisoned and unmapped on every
// run, which costs far more than decoding the input. What a block's user did not ask for stays
// poisoned, and so does a block given back, so overruns and uses after free are still caught.
constexpr size_t kKeptFrom = 64u << 10;
constexpr int kKeptBlocks = 8;

struct KeptBlock {
    uint8_t* bytes = nullptr;
    bool in_use = false;
};

KeptBlock kept_blocks[kKeptBlocks];

void* take_kept_block(size_t size) {
    for (KeptBlock& b : kept_blocks) {
        if (b.in_use)
            continue;
        if (b.bytes == nullptr)
            b.bytes = static_cast<uint8_t*>(std::malloc(kAllocationLimit));
        b.in_use = true;
        ASAN_UNPOISON_MEMORY_REGION(b.bytes, size);
        ASAN_POISON_MEMORY_REGION(b.bytes + size, kAllocationLimit - size);
        return b.bytes;
    }
    return std::malloc(size);
}

bool give_back_kept_block(void* p) {
    for (KeptBlock& b : kept_blocks) {
        if (b.in_use && b.bytes == p) {
            b.in_use = false;
            ASAN_POISON_MEMORY_REGION(b.bytes, kAllocationLimit);
            return true;
        }
    }
    return false;
}

void* limited_allocation(size_t size) {
    if (size > kAllocationLimit)
        return nullptr;
    return size >= kKeptFrom ? take_kept_block(size) : std::malloc(size);
}

struct Names {
    std::string first, last;
    int count = 0;
    uint32_t checksum = 0;
};

bool visit(void* user, const ArchiveInfo&, const ArchiveEntry& entry, const unsigned char* contents,
           ArchiveEntryStatus, const char* reason) {
    auto* names = static_cast<Names*>(user);
    if (names->count++ == 0)
        names->first = entry.name;
    names->last = entry.name;
    // Read every byte handed over, and the reason text.
    if (contents)
        names->checksum ^= crc32_of(contents, entry.unpacked_size);
    names->checksum += uint32_t(std::string(reason).size());
    return names->count < 64;
}

// The input lives in an anonymous in-memory file, rewritten in place for each run: the
// extractor opens archives by path, and this one's path costs no disk and leaves nothing behind.
const std::string& memory_file_path(int* fd_out) {
    static int fd = memfd_create("fuzz_archive_extract", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    *fd_out = fd;
    return path;
}

}  // namespace

// The extractor frees its blocks with free(): this target is linked with free wrapped, so that a
// kept block goes back to its slot instead of to the allocator.
extern "C" void __real_free(void* p);
extern "C" void __wrap_free(void* p) {
    if (!give_back_kept_block(p))
        __real_free(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        archive_set_log_path(nullptr);
        archive_set_allocator(limited_allocation);
        return true;
    }();
    (void)ready;
    int fd = -1;
    const std::string& path = memory_file_path(&fd);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size)))
        return 0;

    Names names;
    archive_walk(path.c_str(), "pw", false, visit, &names);
    Names decoded;
    archive_walk(path.c_str(), "pw", true, visit, &decoded);

    // One extraction per input: every call allocates and clears a 1 MB window, which is what
    // costs most under the sanitizers. The entry and the password vary with the input.
    bool odd = size % 2 != 0;
    unsigned char* buffer = nullptr;
    uint32_t out_size = 0;
    int ok = archive_extract(&buffer, &out_size, odd ? names.last.c_str() : names.first.c_str(),
                             path.c_str(), odd ? "pw" : nullptr);
    if (ok) {
        volatile uint32_t sum = crc32_of(buffer, out_size);
        (void)sum;
    } else if (buffer != nullptr || out_size != 0) {
        std::abort();  // a failure hands back null and 0
    }
    std::free(buffer);
    return 0;
}
