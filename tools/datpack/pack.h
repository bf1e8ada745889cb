// datpack_core: writes RAR 2.0 archives (stored, LZ, multimedia, solid, encrypted) that the
// extractor in archive/ reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the extractor can use: longer names are cut when read, longer passwords are cut before
// the key set-up. pack_archive_to_file refuses both.
inline constexpr size_t kMaxEntryNameLength = 259;
inline constexpr size_t kMaxPasswordLength = 254;
// Sizes are 32-bit in the headers and positions 32-bit in the packer: all entries together stay
// below this.
inline constexpr uint64_t kMaxTotalSize = 0xFFFFFFFFu;

// One entry to pack. Names are stored as given; use backslashes between folders
// ("data\flare\FLARE5.raw"), the way the player asks for entries.
struct PackEntry {
    std::string name;
    std::vector<uint8_t> data;
    bool is_directory = false;
    uint32_t dos_time = 0;    // DOS date and time; 0 stands for 1980-01-01 00:00
    uint32_t attributes = 0;  // DOS attributes; 0 picks 0x20 for files, 0x10 for folders
    // Non-empty: the header and packed data of an entry of another (not solid) archive, written
    // as they are; name, data and the fields above are then not used. Never in a solid archive.
    std::vector<uint8_t> carried = {};
    // Non-empty: the contents are read from this file in pieces as they are packed, instead of
    // data; size is what the file held when it was listed (a file that changes size meanwhile
    // fails the packing).
    std::string path = {};
    uint64_t size = 0;
    // Non-empty: carried like `carried`, but read in pieces from bytes [carried_offset,
    // carried_offset + carried_size) of this archive file.
    std::string carried_path = {};
    uint64_t carried_offset = 0;
    uint64_t carried_size = 0;
};

inline uint64_t contents_size(const PackEntry& e) {
    return e.path.empty() ? e.data.size() : e.size;
}

inline bool is_carried(const PackEntry& e) {
    return !e.carried.empty() || !e.carried_path.empty();
}

// Called now and then while packing: bytes packed so far and in all.
using PackProgressFn = void (*)(void* user, uint64_t done, uint64_t total);

struct PackOptions {
    int method = 3;           // 0 stored, 1 fastest .. 5 best
    bool solid = false;       // one compressed stream across all entries
    bool multimedia = false;  // let blocks use the multimedia (audio prediction) mode
    std::string password;     // non-empty: RAR 2.0 encryption of every file's data; the
                              // extractor reads at most kMaxPasswordLength characters
    PackProgressFn progress = nullptr;
    void* progress_user = nullptr;
    // Bytes read from the inputs at a time beyond what a block needs (0: 8 MB). Memory holds
    // the window, a block and this much, whatever the inputs' size.
    size_t read_ahead = 0;
};

// Where an archive is written as it is packed: bytes appended in order, and a header put back
// in place once its entry's sizes and CRC are known.
class ArchiveSink {
public:
    virtual ~ArchiveSink() = default;
    virtual bool append(const uint8_t* bytes, size_t count) = 0;
    virtual bool overwrite(uint64_t offset, const uint8_t* bytes, size_t count) = 0;
    virtual bool cut(uint64_t size) = 0;  // drops every byte from size on
    virtual uint64_t size() const = 0;
};

// An archive in memory.
class MemorySink : public ArchiveSink {
public:
    std::vector<uint8_t> bytes;
    bool append(const uint8_t* data, size_t count) override;
    bool overwrite(uint64_t offset, const uint8_t* data, size_t count) override;
    bool cut(uint64_t size) override;
    uint64_t size() const override { return bytes.size(); }
};

// An archive written to an open file descriptor from its start (the caller closes it).
class FileSink : public ArchiveSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    bool append(const uint8_t* data, size_t count) override;
    bool overwrite(uint64_t offset, const uint8_t* data, size_t count) override;
    bool cut(uint64_t size) override;
    uint64_t size() const override { return size_; }
    int error() const { return error_; }  // errno of the first failure, 0 when none

private:
    bool fail();
    int fd_;
    uint64_t size_ = 0;
    int error_ = 0;
};

// What was packed for each entry, as it was read: the check of the written archive holds each
// entry to it.
struct PackedContents {
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Packs the entries into sink, reading files in pieces: memory stays the same whatever their
// size. packed (when given) receives one record per entry. On failure returns false with a
// message in *error (a file that could not be read or changed, or a sink that failed).
bool pack_archive_into(ArchiveSink* sink, const std::vector<PackEntry>& entries,
                       const PackOptions& options, std::vector<PackedContents>* packed,
                       std::string* error);

// The whole archive in memory (entries' names and sizes within the limits above; an entry read
// from a file that fails gives an empty result).
std::vector<uint8_t> pack_archive(const std::vector<PackEntry>& entries,
                                  const PackOptions& options);

// Whether pack_archive can take these entries and options (names, sizes, password); false
// with a message in *error.
bool check_pack_input(const std::vector<PackEntry>& entries, const PackOptions& options,
                      std::string* error);

// Packs and writes the archive to path. On failure returns false and puts a message naming the
// file in *error.
bool pack_archive_to_file(const std::string& path, const std::vector<PackEntry>& entries,
                          const PackOptions& options, std::string* error);

// Packed RAR 2.0 data of one buffer, without archive headers: what an entry's packed data holds
// (unencrypted). method 1..5.
std::vector<uint8_t> pack_stream(const uint8_t* data, size_t size, int method, bool multimedia);

// ---- Corpora for benchmarks ----

enum class CorpusKind { text, binary, pcm16 };

// Deterministic sample data of about size bytes: English-like text, a mix of structured binary
// records and code-like bytes, or 16-bit stereo PCM (a little-endian tone mix with noise).
std::vector<uint8_t> make_corpus(CorpusKind kind, size_t size);

// 16-bit PCM of 1 to 4 interleaved channels, frames frames.
std::vector<uint8_t> make_pcm16(size_t frames, int channels, uint32_t seed);

struct PackedCorpus {
    std::string entry_name;      // the one entry of the archive
    std::vector<uint8_t> plain;  // its contents
    std::vector<uint8_t> archive;
};

// A one-entry archive of the corpus: text and binary with -m5, PCM with -m5 -mm.
PackedCorpus pack_corpus(CorpusKind kind, size_t size);
