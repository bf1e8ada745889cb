// One pass over every entry of a RAR 2.x archive, for tools: listing, testing, extracting all.
#pragma once

#include <cstdint>

// Header flags of the main header.
inline constexpr uint16_t kArchiveFlagVolume = 0x0001;
inline constexpr uint16_t kArchiveFlagComment = 0x0002;
inline constexpr uint16_t kArchiveFlagLocked = 0x0004;
inline constexpr uint16_t kArchiveFlagSolid = 0x0008;
inline constexpr uint16_t kArchiveFlagAuthenticity = 0x0020;

// Header flags of a file header.
inline constexpr uint16_t kEntryFlagSplitBefore = 0x0001;
inline constexpr uint16_t kEntryFlagSplitAfter = 0x0002;
inline constexpr uint16_t kEntryFlagEncrypted = 0x0004;
inline constexpr uint16_t kEntryFlagComment = 0x0008;
inline constexpr uint16_t kEntryFlagSolid = 0x0010;          // continues the solid stream
inline constexpr uint16_t kEntryFlagDirectoryMask = 0x00E0;  // all three bits set: a directory
inline constexpr uint16_t kEntryFlagUnicodeName = 0x0200;
inline constexpr uint16_t kEntryFlagLongBlock = 0x8000;  // data of packed-size bytes follows

// What the walk knows of the archive as a whole, filled before the first entry is visited.
struct ArchiveInfo {
    bool alternative_signature;  // "Tovrik!" instead of "Rar!" 0x1A 0x07 0x00
    uint16_t main_flags;         // kArchiveFlag...
    uint16_t main_header_size;
    bool is_solid;     // main_flags & kArchiveFlagSolid
    bool has_comment;  // main_flags & kArchiveFlagComment
};

// One file header, as stored.
struct ArchiveEntry {
    uint32_t index;         // 0 for the first file header of the archive
    char name[260];         // name bytes as stored (backslashes), at most 259, zero-terminated
    uint16_t name_size;     // the header's name size field (may exceed what name holds)
    uint16_t header_crc;    // as stored
    bool header_crc_ok;     // the header's bytes hash to header_crc
    uint16_t header_flags;  // kEntryFlag...
    uint16_t header_size;
    uint32_t packed_size;
    uint32_t unpacked_size;
    uint8_t host_os;
    uint32_t file_crc;
    uint32_t dos_time;
    uint8_t unpack_version;
    uint8_t method;  // 0x30 stored, 0x31 to 0x35 compressed
    uint32_t attributes;
    bool is_directory;
    bool is_encrypted;
    bool continues_solid;
    uint64_t header_offset;  // file offset of the header
    uint64_t data_offset;    // file offset of the packed data
};

// The outcome for one entry.
enum class ArchiveEntryStatus : int {
    ok,                   // contents decoded (when asked for) and passed the CRC test
    listed,               // contents not asked for: header only
    crc_failed,           // decoded, but the CRC differs (damage, wrong or missing password)
    unsupported_version,  // unpack version outside 13 to 20
    old_crypt,            // encrypted with the cipher of versions 13 to 19
    bad_data,             // the stream produced more than the unpacked size or ended early
    no_memory,            // the contents' block could not be allocated
    read_error,           // the archive could not be read
    damaged_header,       // the file header fails its CRC, or a folder entry holds data: the
                          // entry is not decoded, nothing it says is trusted
};

// The outcome of the walk as a whole.
enum class ArchiveWalkResult : int {
    complete,     // every entry visited up to the end of the archive
    stopped,      // the visitor asked to stop
    cannot_open,  // the file could not be opened
    not_rar,      // not a RAR 2.x archive (unknown or too short signature or main header)
    old_format,   // an archive of the old format ("RE~^")
    no_memory,    // the decoding window could not be allocated
    sub_block,    // a sub-block (type 0x77), not supported, ended the walk
    damaged,      // the main header, or a block header, is cut short, points backwards or fails
                  // its CRC; the walk ended there (an end-of-archive block ends it cleanly)
    busy,         // called from a visitor: nothing done
};

// Called once per file header in archive order. contents is non-null only when contents were
// asked for and status is ok; it then holds entry.unpacked_size bytes and is valid during the
// call only. reason is a short human text for the status ("" for ok and listed).
// Return true to go on, false to stop the walk.
using ArchiveVisitFn = bool (*)(void* user, const ArchiveInfo& archive, const ArchiveEntry& entry,
                                const unsigned char* contents, ArchiveEntryStatus status,
                                const char* reason);

// Visits every entry of archive_path. With want_contents every entry is decoded and checked (a
// solid archive is decoded once from start to end); without it only the headers are read.
// password: null or "" for none (at most 254 characters are used). Shares the extractor's
// static state: not re-entrant; from inside a visitor, archive_walk returns busy and
// archive_extract fails at once. Writes nothing to the extraction log.
ArchiveWalkResult archive_walk(const char* archive_path, const char* password, bool want_contents,
                               ArchiveVisitFn visit, void* user);

// True when archive_extract would take the stored name for the wanted one: names that differ only
// in letter case and in backslash, slash or underscore are the same.
bool archive_names_match(const char* wanted, const char* stored);

// A short English name of a result, for messages.
const char* archive_entry_status_name(ArchiveEntryStatus status);
const char* archive_walk_result_name(ArchiveWalkResult result);
