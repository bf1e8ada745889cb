// Arbitrary bytes packed by datpack_core and read back through the walk that datpack t uses:
// every entry must decode with a passing CRC to exactly the bytes packed. The first byte picks
// the options: bit 0 multimedia blocks allowed (the input is treated as PCM), bit 1 a password,
// bit 2 a solid archive with a second entry that repeats part of the first, bits 3 to 5 the
// method (their value modulo 6; one method per input keeps the runs quick enough for the
// mutations to matter), bits 6 and 7 the password's last letter.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/walk.h"
#include "kept_blocks.h"
#include "tools/datpack/pack.h"

namespace {

struct ReadBack {
    const std::vector<PackEntry>* entries;
    size_t visited = 0;
    const char* fault = nullptr;
};

bool check_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e,
                 const unsigned char* contents, ArchiveEntryStatus status, const char*) {
    auto* r = static_cast<ReadBack*>(user);
    if (r->visited >= r->entries->size()) {
        r->fault = "more entries than were packed";
        return false;
    }
    const PackEntry& want = (*r->entries)[r->visited++];
    if (status != ArchiveEntryStatus::ok) {
        r->fault = "an entry does not decode or fails its CRC";
    } else if (e.unpacked_size != want.data.size()) {
        r->fault = "an entry has the wrong size";
    } else if (!want.data.empty() && (contents == nullptr || std::memcmp(contents, want.data.data(),
                                                                         want.data.size()) != 0)) {
        r->fault = "an entry decodes to other bytes";
    }
    return r->fault == nullptr;
}

// The archive goes to an anonymous in-memory file, rewritten in place for each method: the walk
// reads archives by path, and this one's path costs no disk and leaves nothing behind.
const std::string& memory_file_path(int* fd_out) {
    static int fd = memfd_create("fuzz_datpack_round_trip", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    *fd_out = fd;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        archive_set_log_path(nullptr);
        use_kept_blocks_for_archive();  // the read-back's window is not mapped anew per run
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    std::vector<PackEntry> entries(1);
    entries[0].name = "first";
    entries[0].data.assign(data + 1, data + size);
    PackOptions options;
    options.multimedia = (flags & 1) != 0;
    if ((flags & 2) != 0) {
        options.password = std::string("pw") + char('a' + (flags >> 6));
    }
    if ((flags & 4) != 0) {
        options.solid = true;
        const std::vector<uint8_t>& first = entries[0].data;
        PackEntry second;
        second.name = "second";
        second.data.assign(first.begin() + static_cast<long>(first.size() / 3), first.end());
        entries.push_back(second);
    }

    int fd = -1;
    const std::string& path = memory_file_path(&fd);
    {
        const int method = (flags >> 3) % 6;
        options.method = method;
        const std::vector<uint8_t> archive = pack_archive(entries, options);
        if (fd < 0 || ftruncate(fd, off_t(archive.size())) != 0 ||
            pwrite(fd, archive.data(), archive.size(), 0) != ssize_t(archive.size())) {
            return 0;
        }
        ReadBack r;
        r.entries = &entries;
        const ArchiveWalkResult result =
            archive_walk(path.c_str(), options.password.c_str(), true, check_visit, &r);
        if (r.fault == nullptr && result != ArchiveWalkResult::complete) {
            r.fault = "the walk did not reach the end of the archive";
        }
        if (r.fault == nullptr && r.visited != entries.size()) {
            r.fault = "fewer entries than were packed";
        }
        if (r.fault != nullptr) {
            std::fprintf(stderr, "round trip failed at -m%d (flags 0x%02x, entry %zu): %s\n",
                         method, flags, r.visited, r.fault);
            std::abort();
        }
    }
    return 0;
}
