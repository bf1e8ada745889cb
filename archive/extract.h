// The archive extractor's entry point: one named entry of a RAR 2.x archive into memory.
#pragma once

#include <cstdint>

// Extracts the entry named entry_name (backslashes, slashes and letter case do not matter) from
// the RAR 2.x archive file archive_path, decrypting it with password (null or "" for none).
// Returns 1 on success: *out_buffer is a malloc block holding the entry, which the caller frees,
// and *out_size its unpacked size. Returns 0 on failure: *out_buffer is null, *out_size is 0 and
// nothing is left allocated; the reason is written to the extraction log.
// Not re-entrant: the extractor's state is static, one extraction at a time.
// In a solid archive the decoder's state is kept after a successful call: the next call for an
// entry further on in the same unchanged file, with the same password, goes on from there
// instead of decoding the archive from its start again.
int archive_extract(unsigned char** out_buffer, uint32_t* out_size, const char* entry_name,
                    const char* archive_path, const char* password);

// Watches the wanted entry's bytes while they are decoded, for a reader that starts on them
// before the extraction ends (the music). Both are called on the extracting thread: `grown` each
// time the decoder asks for more packed data while the wanted entry's output block has `written`
// of its `size` bytes (the block stays where it is until the extraction returns; bytes below
// `written` do not change again), `lost` right before a failed extraction gives the block back.
// A stored entry is copied whole and never reported as growing. Null turns the watch off.
struct ArchiveOutputWatch {
    void (*grown)(void* user, const unsigned char* output, uint32_t size, uint32_t written);
    void (*lost)(void* user);
    void* user;
};
void archive_watch_output(const ArchiveOutputWatch* watch);

// The extraction log's default place: "C:\temp\debug_extract.txt" on Windows,
// "/tmp/debug_extract.txt" elsewhere.
const char* archive_default_log_path();

// Points the extraction log at path (at most 255 characters), or turns it off with nullptr.
// The next archive_extract call creates (empties) the log there and later calls append to it,
// exactly as the first call of a process does with the default path.
void archive_set_log_path(const char* path);

// Bytes the decoder has produced in this process, over every extraction (entries decoded only
// on the way to another in a solid archive count too).
uint64_t archive_bytes_decoded();

// Puts the extractor back as a new process finds it, the log's place kept: nothing of an earlier
// archive is held (the solid stream kept by the last extraction is dropped and its window given
// back) and the next extraction starts the log afresh.
void archive_reset();
