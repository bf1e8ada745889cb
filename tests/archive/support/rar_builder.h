// Test support: RAR 2.x archives and RAR 2.0 streams built by hand, bit by bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Bits most significant first, as the decoder reads them.
class BitWriter {
public:
    void put(uint32_t value, int count);
    // The bytes written, the last one padded with zero bits, plus a few zero bytes of slack.
    Bytes finish(int slack = 4) const;
    size_t bit_count() const { return bits_; }

private:
    Bytes bytes_;
    size_t bits_ = 0;
};

// A RAR 2.0 stream with "flat" tables: every main symbol has a 9-bit code, every distance
// symbol 6 bits, every repeat-length symbol 5 bits, so that symbol s is sent as s in that
// many bits. Multimedia tables give every channel symbol 9 bits the same way.
class StreamWriter {
public:
    // A table block of absolute lengths in normal mode (main 9, distance 6, repeat 5).
    void lz_tables();
    // A table block with the keep-lengths bit set whose every length adds delta to the
    // previous ones (mod 16); delta 0 keeps them.
    void lz_tables_delta(int delta);
    // A multimedia table block for channels 1 to 4, every channel symbol 9 bits.
    void audio_tables(int channels);

    void literal(uint8_t c);
    // A match code: length code i (0..27) with its extra bits and a distance >= 1 (sent as a
    // distance code with extra bits). No bonus is applied here: the decoder adds it.
    void match_code(int length_code, uint32_t length_extra, uint32_t distance);
    // A match of total length (after the decoder's bonus) at distance.
    void match(uint32_t length, uint32_t distance);
    void repeat_last();                                             // symbol 256
    void old_distance(int k, int repeat_code, uint32_t extra = 0);  // k 1..4: symbols 257..260
    void short_match(uint32_t distance);                            // 1..256, symbols 261..268
    void new_tables_code() { bits_.put(269, 9); }
    void audio_symbol(int symbol) { bits_.put(uint32_t(symbol), 9); }  // 0..256
    void raw(uint32_t value, int count) { bits_.put(value, count); }

    Bytes finish(int slack = 4) const { return bits_.finish(slack); }

    // Main-table length currently in force (changed by lz_tables_delta).
    int main_length = 9;
    int dist_length = 6;
    int repeat_length = 5;

private:
    void bit_length_table();
    BitWriter bits_;
};

// The bytes a decoder must produce: a zeroed 1 MB window, literals and byte-by-byte copies.
struct WindowModel {
    WindowModel();
    void literal(uint8_t c);
    void copy(uint32_t length, uint32_t distance);
    std::vector<uint8_t> window;
    uint32_t pos = 0;
    Bytes out;
};

// One block of an archive.
struct FileBlock {
    std::string name;
    Bytes data;  // packed bytes following the header
    uint32_t unpacked_size = 0;
    uint32_t file_crc = 0;
    uint8_t unpack_version = 20;
    uint8_t method = 0x30;
    uint16_t flags = 0x8000;
    uint8_t block_type = 0x74;
    Bytes extra;             // bytes in the header after the name (a file comment, say)
    int name_size = -1;      // name size field; -1: the name's length
    int header_size = -1;    // header size field; -1: the real size
    bool break_crc = false;  // store a wrong header CRC
};

// A stored entry.
FileBlock stored_entry(const std::string& name, const Bytes& contents);
// A compressed entry with a hand-built stream.
FileBlock packed_entry(const std::string& name, const Bytes& stream, const Bytes& contents,
                       uint16_t extra_flags = 0);
// A compressed entry of the given text as literals, with a table block first unless the flags
// say it continues a solid stream (0x0010).
FileBlock literal_entry(const std::string& name, const std::string& text, uint16_t flags = 0);
// Encrypts packed data with the RAR 2.0 cipher (padded to whole blocks) and marks it.
void encrypt_entry(FileBlock* block, const std::string& password);

struct ArchivePlan {
    uint16_t main_flags = 0;
    Bytes main_extra;  // bytes after the 13-byte main header (an archive comment)
    std::string signature = std::string("Rar!\x1A\x07\x00", 7);
    std::vector<FileBlock> blocks;
};

Bytes build_archive(const ArchivePlan& plan);

// Writes bytes to a file; returns false on failure.
bool write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
Bytes text_bytes(const std::string& text);
