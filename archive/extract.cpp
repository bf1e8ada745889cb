// The extractor's front: the archive walk from block to block, the name comparison, stored
// entries, the packed-data reader (with decryption), the CRC test and the extraction log.
// Compressed entries go to the RAR 2.0 decoder (unpack20.cpp).
#include "archive/extract.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/alloc_hook.h"
#include "archive/cipher20.h"
#include "archive/crc32.h"
#include "archive/unpack20.h"
#include "archive/walk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* kSourcePath = "archive/extract";

constexpr uint8_t kBlockMain = 0x73;
constexpr uint8_t kBlockFile = 0x74;
constexpr uint8_t kBlockComment = 0x75;
constexpr uint8_t kBlockSubBlock = 0x77;
constexpr uint8_t kBlockProtect = 0x78;
constexpr uint8_t kBlockEnd = 0x7B;     // end of the archive
constexpr uint32_t kBlockHeadSize = 7;  // CRC, type, flags and size: what every block starts with

constexpr uint32_t kMainHeaderSize = 13;
constexpr uint32_t kFileHeaderSize = 32;
constexpr uint32_t kMaxEntryName = 259;
constexpr uint32_t kMaxArchivePath = 255;
constexpr uint32_t kMaxPassword = 254;
constexpr uint32_t kMaxLogPath = 255;
constexpr int kOldestVersion = 13;
constexpr int kNewestVersion = 20;
constexpr int kCipherVersion = 20;  // entries of older versions use a cipher we do not have
constexpr uint8_t kMethodStored = 0x30;

struct RarMainHeader {
    uint16_t header_crc;
    uint8_t block_type;
    uint16_t flags;
    uint16_t header_size;
    uint16_t reserved1;
    uint32_t reserved2;
};

struct RarFileHeader {
    uint16_t header_crc;
    uint8_t block_type;
    uint16_t flags;
    uint16_t header_size;
    uint32_t packed_size;
    uint32_t unpacked_size;
    uint8_t host_os;
    uint32_t file_crc;
    uint32_t file_time;
    uint8_t unpack_version;
    uint8_t method;
    uint16_t name_size;
    uint32_t attributes;
};

enum class SignatureKind { rar, short_file, old_format, unknown };

struct ExtractionState {
    char wanted_name[kMaxEntryName + 1];
    char archive_path[kMaxArchivePath + 1];
    char password[kMaxPassword + 1];
    FILE* archive;
    uint8_t* window;
    uint8_t* output;
    uint32_t* size_word;  // the caller's count of bytes written into output
    int matched;
    int crypt_version;
    uint32_t packed_left;
    int64_t block_start;
    int64_t next_block;
    RarMainHeader main_header;
    RarFileHeader file_header;
    char entry_name[kMaxEntryName + 1];
    uint32_t entry_name_length;
    uint8_t stop_type;
    uint32_t header_crc;  // CRC-32 register over the last header read
    bool header_crc_ok;
    bool header_damaged;  // the last header search stopped at a cut or backward header
    // Set by archive_walk only (archive_extract reads blocks as it always did): every block's
    // header CRC is checked, a block shorter than a file header that fits the file is a block,
    // and an end-of-archive block ends the search.
    bool strict_blocks;
    bool old_crypt_seen;
    SignatureKind signature;
    bool alternative_signature;
    CipherState cipher;
    Unpack20 decoder;
};

ExtractionState state;
uint64_t bytes_decoded = 0;  // by the decoder, over the whole process

// Set while archive_walk runs: its visitor must not start another extraction or walk, which
// would take the shared state from under it.
bool walk_in_progress = false;

ArchiveAllocFn allocate = nullptr;

void* allocate_block(size_t size) {
    return allocate ? allocate(size) : std::malloc(size);
}

// ---------------------------------------------------------------------------------------------
// Extraction log

struct LogState {
    char path[kMaxLogPath + 1];
    bool enabled;     // the log was created; records are appended
    bool first_call;  // the next extraction creates the log
    bool muted;       // the walk for tools writes no records
    uint32_t start_tick;
};

#ifdef _WIN32
LogState log_state = {"C:\\temp\\debug_extract.txt", false, true, false, 0};
uint32_t tick_count() {
    return GetTickCount();
}
#else
LogState log_state = {"/tmp/debug_extract.txt", false, true, false, 0};
uint32_t tick_count() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}
#endif

// Opens the log for writing. The log has a fixed name, by default in a folder every user can
// write to, so it is opened without following a symbolic link, created private to the user,
// and written only when it is a regular file of the user's own with no other names.
FILE* open_log(bool empty_it) {
#ifdef _WIN32
    return std::fopen(log_state.path, empty_it ? "w" : "at");
#else
    int fd = open(log_state.path,
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return nullptr;
    }
    if (empty_it && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr)
        close(fd);
    return file;
#endif
}

void log_start(const char* path) {
    log_state.start_tick = tick_count();
    if (path != log_state.path) {
        std::snprintf(log_state.path, sizeof log_state.path, "%s", path);
    }
    if (log_state.path[0] == '\0')
        return;
    FILE* file = open_log(true);
    if (file == nullptr)
        return;
    log_state.enabled = true;
    std::fprintf(file,
                 "Debug log of Tovrik's RAR extractor\n~^~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~^~\n");
    std::fprintf(file, "(executable compiled on %s at %s)\n\n", __DATE__, __TIME__);
    std::fclose(file);
}

void log_line(const char* message, const char* source, unsigned line) {
    if (!log_state.enabled || log_state.muted)
        return;
    FILE* file = open_log(false);
    if (file == nullptr)
        return;
    std::fprintf(file, " %8u ms (line %u in %s):\n              - %s\n",
                 tick_count() - log_state.start_tick, line, source, message);
    std::fclose(file);
}

#define LOG_LINE(message) log_line((message), kSourcePath, __LINE__)

// A record with printf-style arguments.
#define LOG_FORMAT(...)                                        \
    do {                                                       \
        char message_[768];                                    \
        std::snprintf(message_, sizeof message_, __VA_ARGS__); \
        log_line(message_, kSourcePath, __LINE__);             \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Reading the archive

int64_t tell_archive() {
#ifdef _WIN32
    return _ftelli64(state.archive);
#else
    return int64_t(ftello(state.archive));
#endif
}

void seek_archive(int64_t offset, int whence) {
#ifdef _WIN32
    _fseeki64(state.archive, offset, whence);
#else
    fseeko(state.archive, off_t(offset), whence);
#endif
}

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the fixed part of a main (0x73) or file (0x74) header; returns the bytes read.
size_t read_header_fields(uint8_t kind) {
    uint8_t bytes[kFileHeaderSize] = {};
    if (kind == kBlockMain) {
        size_t n = std::fread(bytes, 1, kMainHeaderSize, state.archive);
        RarMainHeader& h = state.main_header;
        h.header_crc = le16(bytes);
        h.block_type = bytes[2];
        h.flags = le16(bytes + 3);
        h.header_size = le16(bytes + 5);
        h.reserved1 = le16(bytes + 7);
        h.reserved2 = le32(bytes + 9);
        state.header_crc = crc32_add(0xFFFFFFFFu, bytes + 2, kMainHeaderSize - 2);
        return n;
    }
    if (kind == kBlockFile) {
        size_t n = std::fread(bytes, 1, kFileHeaderSize, state.archive);
        RarFileHeader& h = state.file_header;
        h.header_crc = le16(bytes);
        h.block_type = bytes[2];
        h.flags = le16(bytes + 3);
        h.header_size = le16(bytes + 5);
        h.packed_size = le32(bytes + 7);
        h.unpacked_size = le32(bytes + 11);
        h.host_os = bytes[15];
        h.file_crc = le32(bytes + 16);
        h.file_time = le32(bytes + 20);
        h.unpack_version = bytes[24];
        h.method = bytes[25];
        h.name_size = le16(bytes + 26);
        h.attributes = le32(bytes + 28);
        state.header_crc = crc32_add(0xFFFFFFFFu, bytes + 2, kFileHeaderSize - 2);
        return n;
    }
    if (kind == kBlockComment) {
        LOG_LINE("Comment headers not supported! Please create archives without comments.");
    } else if (kind == kBlockProtect) {
        LOG_LINE("Protected headers not supported!");
    } else if (kind == 0) {
        LOG_LINE("ShortBlockHeader not supported!");
    } else {
        LOG_LINE("Unknown//unsupported !");
    }
    return 0;
}

// Reads the signature and the main header at the start of the file.
int check_signature() {
    uint8_t signature[7];
    state.alternative_signature = false;
    if (std::fread(signature, 1, 7, state.archive) < 7) {
        state.signature = SignatureKind::short_file;
        return 0;
    }
    bool rar = std::memcmp(signature, "Rar!\x1A\x07\x00", 7) == 0;
    bool tovrik = std::memcmp(signature, "Tovrik!", 7) == 0;
    if (rar || tovrik) {
        state.alternative_signature = tovrik;
        if (read_header_fields(kBlockMain) < kMainHeaderSize) {
            state.signature = SignatureKind::short_file;
            return 0;
        }
        state.signature = SignatureKind::rar;
        return 1;
    }
    if (std::memcmp(signature, "RE~^", 4) == 0) {
        state.signature = SignatureKind::old_format;
        LOG_LINE("Attention: format as OLD detected! Can't handel archive!");
        return 0;
    }
    state.signature = SignatureKind::unknown;
    LOG_LINE(
        "unknown archive type (only plain RAR "
        "supported (normal and solid "
        "archives), SFX and Volumes "
        "are NOT supported!)");
    return 0;
}

// The walk takes a block shorter than a file header (an end-of-archive block at the end of the
// file) when the bytes read hold it whole and it is no file header.
bool short_block_whole(size_t n) {
    const RarFileHeader& h = state.file_header;
    return state.strict_blocks && n >= kBlockHeadSize && h.block_type != kBlockFile &&
           h.header_size >= kBlockHeadSize && h.header_size <= n;
}

// The CRC test of the header of the block at block_start: its bytes from the third to its
// header size. The main header and a file header with a comment are also taken when only their
// fixed part hashes to the stored value, as RAR 2.0 writes them.
bool header_crc_matches(int64_t start, uint16_t header_size, uint16_t stored, uint32_t fixed_part) {
    static uint8_t bytes[65536];
    seek_archive(start, SEEK_SET);
    size_t n = std::fread(bytes, 1, header_size, state.archive);
    if (n != header_size || n < kBlockHeadSize)
        return false;
    if (uint16_t(~crc32_add(0xFFFFFFFFu, bytes + 2, n - 2)) == stored)
        return true;
    return fixed_part != 0 && fixed_part <= n &&
           uint16_t(~crc32_add(0xFFFFFFFFu, bytes + 2, fixed_part - 2)) == stored;
}

bool block_header_crc_ok() {
    return header_crc_matches(state.block_start, state.file_header.header_size,
                              state.file_header.header_crc, 0);
}

// Searches from the current position for the next file header or sub-block, skipping every
// other block. Returns the bytes read for a file header (fixed part and name), 0 at the end of
// the archive or at a broken header, and the fixed part's size at a sub-block.
size_t find_file_header() {
    RarFileHeader kept = state.file_header;
    state.header_damaged = false;
    size_t n;
    for (;;) {
        state.block_start = tell_archive();
        n = read_header_fields(kBlockFile);
        // A header cut short by the end of the file ends the archive: its fields are not there.
        if (n > 0 && n < kFileHeaderSize && !short_block_whole(n)) {
            state.header_damaged = true;
            n = 0;
        }
        if (n == 0)
            break;
        const RarFileHeader& h = state.file_header;
        if (h.header_size < 7) {
            state.header_damaged = true;
            state.file_header = kept;
            return 0;
        }
        state.next_block = state.block_start + h.header_size;
        if (h.flags & kEntryFlagLongBlock)
            state.next_block += h.packed_size;
        if (state.next_block <= state.block_start ||
            (state.strict_blocks && h.block_type != kBlockFile && !block_header_crc_ok())) {
            state.header_damaged = true;
            state.file_header = kept;
            return 0;
        }
        if (state.strict_blocks && h.block_type == kBlockEnd) {
            n = 0;
            break;
        }
        if (h.block_type == kBlockFile || h.block_type == kBlockSubBlock)
            break;
        seek_archive(state.next_block, SEEK_SET);
    }
    state.stop_type = n > 0 ? state.file_header.block_type : 0;
    if (n > 0 && state.stop_type == kBlockFile) {
        uint32_t want = state.file_header.name_size;
        if (want > kMaxEntryName)
            want = kMaxEntryName;
        size_t got = std::fread(state.entry_name, 1, want, state.archive);
        state.entry_name[got] = '\0';
        state.entry_name_length = uint32_t(got);
        state.header_crc = crc32_add(state.header_crc, state.entry_name, got);
        state.header_crc_ok = uint16_t(~state.header_crc) == state.file_header.header_crc;
        if (!state.header_crc_ok)
            LOG_LINE("file header broken");
        return n + got;
    }
    state.file_header = kept;
    seek_archive(state.block_start, SEEK_SET);
    return n;
}

// Copies a name into a work area with backslashes and slashes made underscores and letters
// folded to upper case (toupper of the default locale: ASCII letters only).
void fold_name(unsigned char* to, size_t capacity, const char* from) {
    size_t i = 0;
    for (; i + 1 < capacity && from[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(from[i]);
        if (c == '\\' || c == '/')
            c = '_';
        to[i] = static_cast<unsigned char>(std::toupper(c));
    }
    to[i] = '\0';
}

// Names are equal when they differ only in letter case and in backslash, slash or underscore.
int compare_entry_names(const char* wanted, const char* entry) {
    unsigned char a[513], b[513];
    fold_name(a, sizeof a, wanted);
    fold_name(b, sizeof b, entry);
    for (size_t i = 0;; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0)
            return 0;
    }
}

// Reads up to count packed bytes of the current entry, decrypting them when the entry needs
// it. Returns the bytes read, or -1 for a read error. buffer must have room for count rounded
// up to whole cipher blocks.
int64_t read_packed(uint8_t* buffer, uint32_t count) {
    size_t n = 0;
    if (count != 0) {
        if (count > state.packed_left)
            count = state.packed_left;
        if (state.archive == nullptr)
            return 0;
        n = std::fread(buffer, 1, count, state.archive);
        if (n < count && std::ferror(state.archive))
            return -1;
        state.packed_left -= uint32_t(n);
    }
    if (state.crypt_version == 0)
        return int64_t(n);
    if (state.crypt_version < kCipherVersion) {
        state.old_crypt_seen = true;
        LOG_LINE("Old Crypt() not supported!");
        return int64_t(n);
    }
    for (size_t offset = 0; offset < n; offset += kCipherBlockSize) {
        cipher_decrypt(&state.cipher, buffer + offset);
    }
    return int64_t(n);
}

// The watcher of the wanted entry's output, when there is one.
const ArchiveOutputWatch* output_watch = nullptr;

// The CRC register over the first `done` bytes of the output being decoded: the read function
// runs it on over each stretch the decoder has settled (Unpack20::output_settled) while the
// bytes are still in the cache, and the test at the end over the rest alone. Cleared before
// every entry.
struct RunningCrc {
    const uint8_t* output;
    uint32_t done;
    uint32_t crc;
};
RunningCrc running_crc{};

// The stretch the read function waits for before it runs the register on: the decoder reads
// 8 KB of packed data at a time, a few times that of output, well inside the 1 MB of L2 cache
// the bytes pass through.
constexpr uint32_t kCrcStretch = 32u << 10;

void run_crc_on_settled() {
    if (running_crc.output == nullptr)
        return;
    uint32_t settled = state.decoder.output_settled;
    if (settled - running_crc.done < kCrcStretch || settled < running_crc.done)
        return;
    running_crc.crc = crc32_add(running_crc.crc, running_crc.output + running_crc.done,
                                settled - running_crc.done);
    running_crc.done = settled;
}

int32_t decoder_read(void*, uint8_t* buffer, uint32_t count) {
    run_crc_on_settled();
    if (output_watch && state.matched && state.output) {
        output_watch->grown(output_watch->user, state.output, state.file_header.unpacked_size,
                            *state.size_word);
    }
    return int32_t(read_packed(buffer, count));
}

void decoder_overrun(void*, OverrunPlace place) {
    switch (place) {
        case OverrunPlace::loop_wrapped:
            LOG_LINE("Fatal! Buffer overrun during decompression!");
            break;
        case OverrunPlace::loop:
            LOG_LINE("Fatal! Buffer overrun during decompression!");
            break;
        case OverrunPlace::last_wrapped:
            LOG_LINE("Fatal! Buffer overrun during decompression!");
            break;
        case OverrunPlace::last:
            LOG_LINE("Fatal! Buffer overrun during decompression!");
            break;
    }
}

// A block of many megabytes is written once from start to end: in pages of 2 MB where the
// system offers them, it costs a few hundred page faults less per 1 MB.
void ask_for_large_pages(uint8_t* block, size_t size) {
#ifdef __linux__
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    if (block == nullptr || size < 4 * kLargePage)
        return;
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// The entry's block: rounded up to whole cipher blocks, because a stored encrypted entry is
// decrypted in whole 16-byte blocks even when its size is not a multiple of 16; never empty, so
// that an entry of size 0 still gets a block to hand over.
uint8_t* allocate_output(uint32_t unpacked_size) {
    size_t size =
        (size_t(unpacked_size) + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
    if (size == 0)
        size = kCipherBlockSize;
    auto* block = static_cast<uint8_t*>(allocate_block(size));
    ask_for_large_pages(block, size);
    return block;
}

// Copies a stored entry into the output. Returns 1, or 0 after a read error.
int copy_stored_entry() {
    uint32_t unpacked = state.file_header.unpacked_size;
    uint64_t count = unpacked;
    // An encrypted entry is stored in whole cipher blocks: read the last one whole so that it
    // decrypts; the caller still gets only the unpacked size.
    if (state.crypt_version >= kCipherVersion)
        count = (count + 15) / 16 * 16;
    if (count > state.packed_left)
        count = state.packed_left;
    int64_t n = read_packed(state.output, uint32_t(count));
    if (n == -1) {
        LOG_LINE("Read error of stored file!");
        return 0;
    }
    *state.size_word = uint32_t(n < int64_t(unpacked) ? n : int64_t(unpacked));
    return 1;
}

// Sets the decryption up for the current entry, when it is encrypted and a password is given,
// and clears the running CRC of the entry before.
void prepare_entry_cipher() {
    running_crc = {};
    state.old_crypt_seen = false;
    if (state.password[0] != '\0' && (state.file_header.flags & kEntryFlagEncrypted)) {
        state.crypt_version = state.file_header.unpack_version;
        prepare_cipher(&state.cipher, state.password);
    } else {
        state.crypt_version = 0;
    }
}

// Decodes the current compressed entry; into the output when out is not null.
void decode_current_entry(uint8_t* out, uint32_t* out_count) {
    Unpack20& d = state.decoder;
    d.window = state.window;
    d.output = out;
    d.output_count = out_count;
    d.output_whole = true;  // the entry's block, counted by the decoder alone
    d.unpacked_size = state.file_header.unpacked_size;
    d.unpacked_left = int64_t(state.file_header.unpacked_size);
    d.continues_solid = (state.file_header.flags & kEntryFlagSolid) != 0;
    d.read_packed = decoder_read;
    d.read_context = nullptr;
    d.report_overrun = decoder_overrun;
    d.report_context = nullptr;
    running_crc = {out, 0, 0xFFFFFFFFu};
    decode_entry(&d);
    bytes_decoded += d.unpacked_size;
}

// The CRC test of a finished output. An output shorter than the entry fails it without a look
// at the bytes never written.
bool output_crc_matches(const uint8_t* output, uint32_t written) {
    RunningCrc run = running_crc;
    running_crc = {};
    if (written != state.file_header.unpacked_size)
        return false;
    if (run.output != output || run.done > written)
        run = {output, 0, 0xFFFFFFFFu};
    return ~crc32_add(run.crc, output + run.done, written - run.done) == state.file_header.file_crc;
}

void close_archive() {
    if (state.archive)
        std::fclose(state.archive);
    state.archive = nullptr;
}

void free_window() {
    std::free(state.window);
    state.window = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The kept stream: a solid archive decoded up to an entry, for the next extraction to go on from

// What tells one archive file from another, or from itself rewritten.
struct FileIdentity {
    uint64_t device, inode, size;
    int64_t mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
    bool operator==(const FileIdentity&) const = default;
};

bool identify_archive(FileIdentity* id) {
    *id = {};
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(state.archive), &st) != 0)
        return false;
    id->size = uint64_t(st.st_size);
    id->mtime_sec = int64_t(st.st_mtime);
    id->ctime_sec = int64_t(st.st_ctime);
#else
    struct stat st;
    if (fstat(fileno(state.archive), &st) != 0)
        return false;
    id->device = uint64_t(st.st_dev);
    id->inode = uint64_t(st.st_ino);
    id->size = uint64_t(st.st_size);
    id->mtime_sec = int64_t(st.st_mtim.tv_sec);
    id->mtime_nsec = int64_t(st.st_mtim.tv_nsec);
    id->ctime_sec = int64_t(st.st_ctim.tv_sec);
    id->ctime_nsec = int64_t(st.st_ctim.tv_nsec);
#endif
    return true;
}

// A password is compared by a hash, so that no copy of it outlives the call.
uint64_t password_hash(const char* password) {
    uint64_t h = 0xCBF29CE484222325u;
    for (const char* p = password; *p; ++p)
        h = (h ^ uint8_t(*p)) * 0x100000001B3u;
    return h;
}

// Hash of a name as the comparison sees it (case, backslash and slash folded).
uint32_t folded_name_hash(const char* name) {
    unsigned char folded[kMaxEntryName + 1];
    fold_name(folded, sizeof folded, name);
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char* p = folded; *p; ++p)
        h = (h ^ *p) * 0x01000193u;
    return h;
}

constexpr uint32_t kPassedNameBits = 1u << 16;

// After a successful extraction from a solid archive, the decoder's window and state stay as
// they are, with where the walk stopped. The next extraction from the same unchanged file with
// the same password goes on from there when its entry lies further on; otherwise it decodes
// from the start as always. The walk keeps nothing when it logged a broken header or an old
// cipher on the way, so that every call logs what a walk from the start would.
struct KeptStream {
    bool valid = false;
    char archive_path[kMaxArchivePath + 1] = {};
    FileIdentity file = {};
    uint64_t password = 0;
    int64_t next_block = 0;          // the block after the last entry walked
    int64_t last_block = 0;          // that entry's header, and its CRCs as read:
    uint32_t last_header_crc = 0;    // the register over its fixed part and name
    uint16_t last_header_field = 0;  // the stored CRC field (which covers the name too)
    uint8_t* window = nullptr;       // the decoder's window (the decoder itself is state.decoder)
    // The names walked so far, as bits of a hash: an entry whose bit is set may lie behind
    // (a stray equal hash only costs a walk from the start).
    uint64_t passed_names[kPassedNameBits / 64] = {};
};

KeptStream kept;

void drop_kept_stream() {
    std::free(kept.window);
    kept = {};
    // A new window may come back at the old address: nothing in it was prepared by a reset.
    state.decoder.reset_window = nullptr;
}

void mark_name_passed(const char* name) {
    uint32_t bit = folded_name_hash(name) % kPassedNameBits;
    kept.passed_names[bit / 64] |= uint64_t(1) << (bit % 64);
}

bool name_maybe_passed(const char* name) {
    uint32_t bit = folded_name_hash(name) % kPassedNameBits;
    return (kept.passed_names[bit / 64] >> (bit % 64)) & 1;
}

// True when the wanted entry's header lies at or after offset, reading only headers (and
// logging nothing). Leaves the archive at offset.
bool wanted_entry_ahead(int64_t offset) {
    bool was_muted = log_state.muted;
    log_state.muted = true;
    seek_archive(offset, SEEK_SET);
    bool found = false;
    while (find_file_header() != 0 && state.stop_type == kBlockFile) {
        if (compare_entry_names(state.wanted_name, state.entry_name) == 0) {
            found = true;
            break;
        }
        seek_archive(state.next_block, SEEK_SET);
    }
    log_state.muted = was_muted;
    seek_archive(offset, SEEK_SET);
    return found;
}

// A second look at the file beyond its identity: the header of the last entry walked reads as
// it did (a file rewritten in place within one tick of the file system's clock keeps its times).
bool last_header_unchanged() {
    seek_archive(kept.last_block, SEEK_SET);
    RarFileHeader kept_fields = state.file_header;
    bool same = read_header_fields(kBlockFile) == kFileHeaderSize &&
                state.file_header.header_crc == kept.last_header_field;
    if (same) {
        char name[kMaxEntryName];
        uint32_t want = state.file_header.name_size;
        size_t got =
            std::fread(name, 1, want < kMaxEntryName ? want : kMaxEntryName, state.archive);
        same = crc32_add(state.header_crc, name, got) == kept.last_header_crc;
    }
    state.file_header = kept_fields;
    return same;
}

// Whether this call may go on from the kept stream: the same solid archive file, unchanged,
// the same password, and the wanted entry not behind the stream's position.
bool can_continue(bool solid, const FileIdentity& file, bool identified) {
    return kept.valid && solid && identified && file == kept.file &&
           std::strcmp(kept.archive_path, state.archive_path) == 0 &&
           kept.password == password_hash(state.password) &&
           !name_maybe_passed(state.wanted_name) && last_header_unchanged() &&
           wanted_entry_ahead(kept.next_block);
}

int walk_archive() {
    state.matched = 0;
    state.archive = std::fopen(state.archive_path, "rb");
    if (state.archive == nullptr) {
        LOG_LINE("Error opening file.");
        drop_kept_stream();
        return 0;
    }
    if (!check_signature()) {
        LOG_LINE("Not a RAR file");
        close_archive();
        drop_kept_stream();
        return 0;
    }
    bool solid = (state.main_header.flags & kArchiveFlagSolid) != 0;
    FileIdentity file;
    bool identified = identify_archive(&file);
    bool continuing = can_continue(solid, file, identified);
    if (continuing) {
        state.window = kept.window;
        kept.window = nullptr;
    } else {
        drop_kept_stream();
        state.window = static_cast<uint8_t*>(allocate_block(kWindowSize + kWindowSlack));
        if (state.window == nullptr) {
            LOG_LINE("Can't allocate memory for decompression!");
            return 0;
        }
    }
    if (continuing) {
        seek_archive(kept.next_block, SEEK_SET);
    } else {
        seek_archive(int64_t(state.main_header.header_size) - int64_t(kMainHeaderSize), SEEK_CUR);
    }
    kept.valid = false;

    int result = 0;
    bool clean = true;  // no broken header or old cipher logged on the way
    if (find_file_header() != 0) {
        for (;;) {
            const RarFileHeader& h = state.file_header;
            if (state.stop_type == kBlockSubBlock) {
                LOG_LINE("Sorry, sub-headers not supported.");
                break;
            }
            clean = clean && state.header_crc_ok;
            mark_name_passed(state.entry_name);
            state.matched = compare_entry_names(state.wanted_name, state.entry_name) == 0;
            if (state.matched) {
                state.output = allocate_output(h.unpacked_size);
                if (state.output == nullptr) {
                    LOG_LINE("can't allocate memory for the file decompression");
                    break;
                }
                *state.size_word = 0;
            }
            if (solid || state.matched) {
                if (h.unpack_version < kOldestVersion || h.unpack_version > kNewestVersion) {
                    LOG_LINE("unknown compression method");
                    break;
                }
                prepare_entry_cipher();
                state.packed_left = h.packed_size;
                // The packed data starts where the header ends, after the name and whatever
                // else the header holds (a file comment, for one).
                seek_archive(state.block_start + h.header_size, SEEK_SET);
                if (h.method == kMethodStored) {
                    // Stored data never touches the window: only the wanted entry is read.
                    if (state.matched)
                        copy_stored_entry();
                } else {
                    decode_current_entry(state.matched ? state.output : nullptr, state.size_word);
                }
                clean = clean && !state.old_crypt_seen;
                if (state.output && !output_crc_matches(state.output, *state.size_word)) {
                    LOG_LINE("CRC32 error - file couldn't be decompressed correctly!");
                    break;
                }
            }
            seek_archive(state.next_block, SEEK_SET);
            if (state.matched) {
                result = 1;
                break;
            }
            if (find_file_header() == 0)
                break;
        }
    }
    if (result && solid && clean && identified && !state.decoder.overrun) {
        // Keep the stream for the next call; an entry at the end of the file has nothing after it.
        if (uint64_t(state.next_block) < file.size) {
            kept.valid = true;
            std::memcpy(kept.archive_path, state.archive_path, sizeof kept.archive_path);
            kept.file = file;
            kept.password = password_hash(state.password);
            kept.next_block = state.next_block;
            kept.last_block = state.block_start;
            kept.last_header_crc = state.header_crc;
            kept.last_header_field = state.file_header.header_crc;
            kept.window = state.window;
            state.window = nullptr;
        }
    }
    if (!kept.valid)
        drop_kept_stream();
    free_window();
    close_archive();
    return result;
}

// Copies text into a fixed buffer; false when it does not fit.
bool copy_limited(char* to, size_t capacity, const char* from) {
    size_t length = std::strlen(from);
    if (length >= capacity) {
        to[0] = '\0';
        return false;
    }
    std::memcpy(to, from, length + 1);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public operations

int archive_extract(unsigned char** out_buffer, uint32_t* out_size, const char* entry_name,
                    const char* archive_path, const char* password) {
    if (walk_in_progress) {
        if (out_buffer)
            *out_buffer = nullptr;
        if (out_size)
            *out_size = 0;
        return 0;
    }
    if (log_state.first_call) {
        log_state.first_call = false;
        log_start(log_state.path);
    }
    crc32_build_table();

    // The limits on the names are the caller's to respect; a longer name is refused rather than
    // cut, since a cut name could match another entry or open another file.
    const char* refusal = nullptr;
    if (out_buffer == nullptr || out_size == nullptr || entry_name == nullptr ||
        archive_path == nullptr) {
        refusal = "No entry name, archive or result given!";
    } else if (!copy_limited(state.wanted_name, sizeof state.wanted_name, entry_name)) {
        refusal = "Entry name too long (at most 259 characters)!";
    } else if (!copy_limited(state.archive_path, sizeof state.archive_path, archive_path)) {
        refusal = "Archive path too long (at most 255 characters)!";
    } else if (password && !copy_limited(state.password, sizeof state.password, password)) {
        refusal = "Password too long (at most 254 characters)!";
    }
    uint32_t unused_size = 0;
    state.output = nullptr;
    state.size_word = out_size ? out_size : &unused_size;
    *state.size_word = 0;

    LOG_FORMAT("Extracting >%s< from >%s<", entry_name ? entry_name : "",
               archive_path ? archive_path : "");
    int result = 0;
    if (refusal) {
        LOG_LINE(refusal);
    } else {
        result = walk_archive();
    }

    std::memset(state.password, 0, sizeof state.password);
    close_archive();
    free_window();

    if (!result) {
        // The line reports the bytes written before the failure.
        uint32_t written = state.output ? *state.size_word : 0;
        if (output_watch && state.output)
            output_watch->lost(output_watch->user);
        std::free(state.output);
        state.output = nullptr;
        *state.size_word = 0;
        LOG_FORMAT("Error - couldn't extract >%s< and allocated %u Bytes of unused memory!",
                   entry_name ? entry_name : "", written);
    } else {
        LOG_FORMAT("Extracted %u Bytes.", *state.size_word);
    }
    if (out_buffer)
        *out_buffer = state.output;
    state.output = nullptr;
    state.size_word = nullptr;
    return result;
}

const char* archive_default_log_path() {
#ifdef _WIN32
    return "C:\\temp\\debug_extract.txt";
#else
    return "/tmp/debug_extract.txt";
#endif
}

void archive_set_log_path(const char* path) {
    log_state.enabled = false;
    log_state.first_call = false;
    log_state.path[0] = '\0';
    if (path == nullptr)
        return;
    if (!copy_limited(log_state.path, sizeof log_state.path, path))
        return;
    log_state.first_call = true;
}

void archive_watch_output(const ArchiveOutputWatch* watch) {
    output_watch = watch;
}

uint64_t archive_bytes_decoded() {
    return bytes_decoded;
}

void archive_reset() {
    log_state.enabled = false;
    log_state.first_call = log_state.path[0] != '\0';
    drop_kept_stream();
}

void archive_set_allocator(ArchiveAllocFn fn) {
    allocate = fn;
}

// ---------------------------------------------------------------------------------------------
// The walk over every entry

namespace {

struct LogMute {
    bool was;
    LogMute() : was(log_state.muted) { log_state.muted = true; }
    ~LogMute() { log_state.muted = was; }
};

// A main header the walk can stand on: of its type, at least its fixed size, whole in the file,
// and its CRC holds. Anything else would make the walk start in the wrong place, or take a
// damaged archive for an empty one.
bool main_header_ok() {
    const RarMainHeader& h = state.main_header;
    const int64_t start = tell_archive() - int64_t(kMainHeaderSize);
    bool ok = h.block_type == kBlockMain && h.header_size >= kMainHeaderSize &&
              header_crc_matches(start, h.header_size, h.header_crc, kMainHeaderSize);
    seek_archive(start + kMainHeaderSize, SEEK_SET);
    return ok;
}

void fill_entry(ArchiveEntry* e, uint32_t index) {
    const RarFileHeader& h = state.file_header;
    std::memset(e, 0, sizeof *e);
    e->index = index;
    std::memcpy(e->name, state.entry_name, state.entry_name_length + 1);
    e->name_size = h.name_size;
    e->header_crc = h.header_crc;
    e->header_flags = h.flags;
    e->header_size = h.header_size;
    e->packed_size = h.packed_size;
    e->unpacked_size = h.unpacked_size;
    e->host_os = h.host_os;
    e->file_crc = h.file_crc;
    e->dos_time = h.file_time;
    e->unpack_version = h.unpack_version;
    e->method = h.method;
    e->attributes = h.attributes;
    e->is_directory = (h.flags & kEntryFlagDirectoryMask) == kEntryFlagDirectoryMask;
    e->is_encrypted = (h.flags & kEntryFlagEncrypted) != 0;
    e->continues_solid = (h.flags & kEntryFlagSolid) != 0;
    e->header_offset = uint64_t(state.block_start);
    e->data_offset = uint64_t(state.block_start) + h.header_size;
}

// Why a file header cannot be trusted, or null: its CRC fails (a flipped bit in its name, its
// sizes or its method), or it says folder and holds data.
const char* header_damage(const ArchiveEntry& e) {
    if (!e.header_crc_ok)
        return "the file header fails its CRC";
    if (e.is_directory && (e.packed_size != 0 || e.unpacked_size != 0))
        return "a folder entry that holds data";
    return nullptr;
}

struct EntryOutcome {
    ArchiveEntryStatus status;
    const char* reason;
};

// Decodes (or copies) the current entry into output, or only through the window when output
// is null, and judges the result.
EntryOutcome process_entry(uint8_t* output, bool solid) {
    const RarFileHeader& h = state.file_header;
    if (h.unpack_version < kOldestVersion || h.unpack_version > kNewestVersion) {
        return {ArchiveEntryStatus::unsupported_version, "unknown compression method"};
    }
    prepare_entry_cipher();
    state.packed_left = h.packed_size;
    seek_archive(state.block_start + h.header_size, SEEK_SET);
    uint32_t written = 0;
    state.size_word = &written;
    state.output = output;
    bool read_failed = false;
    if (h.method == kMethodStored) {
        if (output)
            read_failed = copy_stored_entry() == 0;
    } else if (output || solid) {
        decode_current_entry(output, &written);
    }
    state.output = nullptr;
    state.size_word = nullptr;
    if (output == nullptr) {
        return {ArchiveEntryStatus::no_memory, "can't allocate memory for the file decompression"};
    }
    if (read_failed)
        return {ArchiveEntryStatus::read_error, "Read error of stored file!"};
    if (h.method != kMethodStored && state.decoder.overrun) {
        return {ArchiveEntryStatus::bad_data, "Fatal! Buffer overrun during decompression!"};
    }
    if (h.method != kMethodStored && state.decoder.input_overrun) {
        return {ArchiveEntryStatus::bad_data, "packed data ended before the entry was complete"};
    }
    if (!output_crc_matches(output, written)) {
        if (state.old_crypt_seen)
            return {ArchiveEntryStatus::old_crypt, "Old Crypt() not supported!"};
        if (h.flags & kEntryFlagEncrypted) {
            return {ArchiveEntryStatus::crc_failed,
                    "CRC32 error - wrong or missing password, or damaged data"};
        }
        return {ArchiveEntryStatus::crc_failed,
                "CRC32 error - file couldn't be decompressed correctly!"};
    }
    return {ArchiveEntryStatus::ok, ""};
}

}  // namespace

ArchiveWalkResult archive_walk(const char* archive_path, const char* password, bool want_contents,
                               ArchiveVisitFn visit, void* user) {
    if (archive_path == nullptr || visit == nullptr)
        return ArchiveWalkResult::cannot_open;
    if (walk_in_progress)
        return ArchiveWalkResult::busy;
    struct WalkFlag {
        WalkFlag() { walk_in_progress = true; }
        ~WalkFlag() { walk_in_progress = false; }
    } walking;
    LogMute mute;
    if (want_contents)
        drop_kept_stream();  // the walk decodes with the same decoder and window
    crc32_build_table();
    std::snprintf(state.password, sizeof state.password, "%s", password ? password : "");

    ArchiveWalkResult result = ArchiveWalkResult::complete;
    state.strict_blocks = true;
    state.archive = std::fopen(archive_path, "rb");
    if (state.archive == nullptr) {
        result = ArchiveWalkResult::cannot_open;
    } else if (!check_signature()) {
        result = state.signature == SignatureKind::old_format ? ArchiveWalkResult::old_format
                                                              : ArchiveWalkResult::not_rar;
    } else if (!main_header_ok()) {
        result = ArchiveWalkResult::damaged;
    } else if (want_contents && (state.window = static_cast<uint8_t*>(
                                     allocate_block(kWindowSize + kWindowSlack))) == nullptr) {
        result = ArchiveWalkResult::no_memory;
    } else {
        ArchiveInfo info{};
        info.alternative_signature = state.alternative_signature;
        info.main_flags = state.main_header.flags;
        info.main_header_size = state.main_header.header_size;
        info.is_solid = (info.main_flags & kArchiveFlagSolid) != 0;
        info.has_comment = (info.main_flags & kArchiveFlagComment) != 0;
        seek_archive(int64_t(state.main_header.header_size) - int64_t(kMainHeaderSize), SEEK_CUR);

        static ArchiveEntry entry;
        for (uint32_t index = 0;; ++index) {
            if (find_file_header() == 0) {
                if (state.header_damaged)
                    result = ArchiveWalkResult::damaged;
                break;
            }
            if (state.stop_type == kBlockSubBlock) {
                result = ArchiveWalkResult::sub_block;
                break;
            }
            fill_entry(&entry, index);
            // RAR 2.0 hashes a header with a file comment only up to the name; later versions
            // hash whole headers: either passes.
            entry.header_crc_ok =
                state.header_crc_ok ||
                header_crc_matches(state.block_start, state.file_header.header_size,
                                   state.file_header.header_crc, 0);
            EntryOutcome outcome{ArchiveEntryStatus::listed, ""};
            uint8_t* output = nullptr;
            if (const char* damage = header_damage(entry)) {
                outcome = {ArchiveEntryStatus::damaged_header, damage};
            } else if (want_contents) {
                output = allocate_output(state.file_header.unpacked_size);
                outcome = process_entry(output, info.is_solid);
            }
            bool go_on = visit(user, info, entry,
                               outcome.status == ArchiveEntryStatus::ok ? output : nullptr,
                               outcome.status, outcome.reason);
            std::free(output);
            if (!go_on) {
                result = ArchiveWalkResult::stopped;
                break;
            }
            seek_archive(state.next_block, SEEK_SET);
        }
    }
    std::memset(state.password, 0, sizeof state.password);
    state.strict_blocks = false;
    free_window();
    close_archive();
    return result;
}

const char* archive_entry_status_name(ArchiveEntryStatus status) {
    switch (status) {
        case ArchiveEntryStatus::ok:
            return "ok";
        case ArchiveEntryStatus::listed:
            return "listed";
        case ArchiveEntryStatus::crc_failed:
            return "CRC failed";
        case ArchiveEntryStatus::unsupported_version:
            return "unsupported version";
        case ArchiveEntryStatus::old_crypt:
            return "old cipher not supported";
        case ArchiveEntryStatus::bad_data:
            return "damaged data";
        case ArchiveEntryStatus::no_memory:
            return "out of memory";
        case ArchiveEntryStatus::read_error:
            return "read error";
        case ArchiveEntryStatus::damaged_header:
            return "damaged file header";
    }
    return "?";
}

const char* archive_walk_result_name(ArchiveWalkResult result) {
    switch (result) {
        case ArchiveWalkResult::complete:
            return "complete";
        case ArchiveWalkResult::stopped:
            return "stopped";
        case ArchiveWalkResult::cannot_open:
            return "cannot open";
        case ArchiveWalkResult::not_rar:
            return "not a RAR archive";
        case ArchiveWalkResult::old_format:
            return "old archive format";
        case ArchiveWalkResult::no_memory:
            return "out of memory";
        case ArchiveWalkResult::sub_block:
            return "sub-block not supported";
        case ArchiveWalkResult::damaged:
            return "damaged block header";
        case ArchiveWalkResult::busy:
            return "another walk is running";
    }
    return "?";
}

bool archive_names_match(const char* wanted, const char* stored) {
    return compare_entry_names(wanted, stored) == 0;
}
