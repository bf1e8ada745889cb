// Arbitrary bytes as a RAR archive: the walk over every entry (with and without contents) and
// archive_extract of the first entry it names and then the last (in a solid archive the second
// call goes on from where the first stopped) must neither crash, hang nor touch memory outside
// the extractor's blocks (kept between runs: kept_blocks.h), and an entry that both the walk
// and archive_extract decode must come out of both the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/walk.h"
#include "kept_blocks.h"

namespace {

struct Seen {
    std::string name;
    ArchiveEntryStatus status;
    uint32_t size;
    uint32_t crc;  // of the contents handed over, when they were
};

struct Names {
    std::vector<Seen> entries;
    uint32_t reasons = 0;
};

bool visit(void* user, const ArchiveInfo&, const ArchiveEntry& entry, const unsigned char* contents,
           ArchiveEntryStatus status, const char* reason) {
    auto* names = static_cast<Names*>(user);
    // Read every byte handed over, and the reason text.
    uint32_t crc = contents ? crc32_of(contents, entry.unpacked_size) : 0;
    names->entries.push_back({entry.name, status, entry.unpacked_size, crc});
    names->reasons += uint32_t(std::string(reason).size());
    return names->entries.size() < 64;
}

// archive_extract of name, which must agree with what the walk decoded for it when the name is
// the only one of its kind the walk met and both decoded it.
void extract_and_compare(const std::string& path, const Names& walked, const std::string& name,
                         const char* password) {
    unsigned char* buffer = nullptr;
    uint32_t out_size = 0;
    int ok = archive_extract(&buffer, &out_size, name.c_str(), path.c_str(), password);
    if (!ok) {
        if (buffer != nullptr || out_size != 0)
            std::abort();  // a failure hands back null and 0
        return;
    }
    uint32_t crc = crc32_of(buffer, out_size);
    std::free(buffer);
    const Seen* only = nullptr;
    int matches = 0;
    for (const Seen& e : walked.entries) {
        if (archive_names_match(name.c_str(), e.name.c_str())) {
            only = &e;
            ++matches;
        }
    }
    if (matches == 1 && only->status == ArchiveEntryStatus::ok &&
        (only->size != out_size || only->crc != crc)) {
        std::fprintf(stderr, "archive_extract of %s differs from the walk's contents\n",
                     name.c_str());
        std::abort();
    }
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
    if (decoded.entries.empty())
        return 0;

    // The password varies with the input; the second call may go on from the first's stream.
    const char* password = size % 2 != 0 ? "pw" : nullptr;
    extract_and_compare(path, decoded, decoded.entries.front().name, password);
    if (decoded.entries.size() > 1)
        extract_and_compare(path, decoded, decoded.entries.back().name, password);
    return 0;
}
