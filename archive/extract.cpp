// The extractor's front (being written): for now every call fails cleanly.
#include "archive/extract.h"

#include <cstdlib>
#include <cstring>

#include "archive/walk.h"

int archive_extract(unsigned char** out_buffer, uint32_t* out_size, const char*, const char*,
                    const char*) {
    if (out_buffer)
        *out_buffer = nullptr;
    if (out_size)
        *out_size = 0;
    return 0;
}

const char* archive_default_log_path() {
    return "/tmp/debug_extract.txt";
}

void archive_set_log_path(const char*) {}

ArchiveWalkResult archive_walk(const char*, const char*, bool, ArchiveVisitFn, void*) {
    return ArchiveWalkResult::cannot_open;
}

const char* archive_entry_status_name(ArchiveEntryStatus) {
    return "";
}
const char* archive_walk_result_name(ArchiveWalkResult) {
    return "";
}
