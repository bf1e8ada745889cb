// Arbitrary bytes as a RAR archive: the walk over every entry (with and without contents) and
// archive_extract of the entries it names must neither crash, hang nor touch memory outside
// the extractor's blocks (kept between runs: kept_blocks.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/walk.h"
#include "kept_blocks.h"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        archive_set_log_path(nullptr);
        use_kept_blocks_for_archive();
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
