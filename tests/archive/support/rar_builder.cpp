/*
 * Builds the input of decoder tests together with the output to expect. StreamWriter turns symbols
 * into bits through BitWriter, WindowModel applies literals and copies to a plain window, the
 * entry functions join a stream to the size and CRC of its unpacked contents, and build_archive
 * lays headers and data out as one byte string. A new stream needs a table block before its first
 * code, and encrypt_entry has to run before build_archive, which takes sizes and flags as it finds
 * them.
 */
#include "rar_builder.h"

#include <cstdio>
#include <cstring>

#include "archive/cipher20.h"
#include "archive/crc32.h"
#include "archive/unpack20_tables.h"

void BitWriter::put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        // A new byte starts at zero, so just the one bits need setting: put(5, 4) on an empty
        // writer leaves 0x50.
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if ((value >> i) & 1)
            bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

Bytes BitWriter::finish(int slack) const {
    Bytes out = bytes_;
    out.insert(out.end(), size_t(slack), 0);
    return out;
}

void StreamWriter::bit_length_table() {
    // Every code-length symbol 0..18 gets 5 bits: symbol n is n in 5 bits.
    for (int i = 0; i < kBitLengthCodes; ++i)
        bits_.put(5, 4);
}

void StreamWriter::lz_tables() {
    bits_.put(0, 1);  // normal mode
    bits_.put(0, 1);  // absolute lengths
    bit_length_table();
    for (int i = 0; i < kLzLengthCount; ++i) {
        int length = i < kMainCodes ? 9 : i < kMainCodes + kDistanceCodes ? 6 : 5;
        bits_.put(uint32_t(length), 5);
    }
    main_length = 9;
    dist_length = 6;
    repeat_length = 5;
}

void StreamWriter::lz_tables_delta(int delta) {
    bits_.put(0, 1);
    bits_.put(1, 1);  // add to the previous lengths
    bit_length_table();
    for (int i = 0; i < kLzLengthCount; ++i)
        bits_.put(uint32_t(delta & 15), 5);
    // Follows the lengths just sent, so later codes use the new widths. A negative delta works mod
    // 16: -1 goes out as 15, and main_length 9 becomes 8.
    main_length = (main_length + delta) & 15;
    dist_length = (dist_length + delta) & 15;
    repeat_length = (repeat_length + delta) & 15;
}

void StreamWriter::audio_tables(int channels) {
    bits_.put(1, 1);  // multimedia
    bits_.put(0, 1);
    bits_.put(uint32_t(channels - 1), 2);
    bit_length_table();
    for (int i = 0; i < kAudioCodes * channels; ++i)
        bits_.put(9, 5);
}

void StreamWriter::literal(uint8_t c) {
    bits_.put(c, main_length);
}

void StreamWriter::match_code(int length_code, uint32_t length_extra, uint32_t distance) {
    bits_.put(uint32_t(kSymbolMatch + length_code), main_length);
    bits_.put(length_extra, kLengthBits[length_code]);
    uint32_t d = distance - 1;
    // Searches down from the last code for the largest base not above d. A distance of 0 would
    // wrap d around, hence the minimum of 1.
    int j = kDistanceCodes - 1;
    while (kDistanceBase[j] > d)
        --j;
    bits_.put(uint32_t(j), dist_length);
    bits_.put(d - kDistanceBase[j], kDistanceBits[j]);
}

void StreamWriter::match(uint32_t length, uint32_t distance) {
    // Takes off the bonus the decoder will add, then the base length of 3: length 5 at distance
    // 0x40000 becomes 5 - 1 - 1 - 3 = 0, length code 0. A shorter length there would wrap below
    // zero.
    uint32_t coded = length - (distance >= kBonusDistance2) - (distance >= kBonusDistance3) - 3;
    int i = 27;
    while (kLengthBase[i] > coded)
        --i;
    match_code(i, coded - kLengthBase[i], distance);
}

void StreamWriter::repeat_last() {
    bits_.put(kSymbolRepeatMatch, main_length);
}

void StreamWriter::old_distance(int k, int repeat_code, uint32_t extra) {
    bits_.put(uint32_t(kSymbolOldDistance + k - 1), main_length);
    bits_.put(uint32_t(repeat_code), repeat_length);
    bits_.put(extra, kLengthBits[repeat_code]);
}

void StreamWriter::short_match(uint32_t distance) {
    uint32_t d = distance - 1;
    int i = 7;
    while (kShortDistanceBase[i] > d)
        --i;
    bits_.put(uint32_t(kSymbolShortMatch + i), main_length);
    bits_.put(d - kShortDistanceBase[i], kShortDistanceBits[i]);
}

WindowModel::WindowModel() : window(kWindowSize, 0) {}

void WindowModel::literal(uint8_t c) {
    window[pos] = c;
    pos = (pos + 1) & kWindowMask;
    out.push_back(c);
}

void WindowModel::copy(uint32_t length, uint32_t distance) {
    // Going through literal moves pos at each byte, so an overlapping copy reads what it has just
    // written: distance 1 repeats one byte. Distance 0 reads pos itself, the byte about to be
    // replaced.
    for (uint32_t i = 0; i < length; ++i)
        literal(window[(pos - distance) & kWindowMask]);
}

FileBlock stored_entry(const std::string& name, const Bytes& contents) {
    FileBlock b;
    b.name = name;
    b.data = contents;
    b.unpacked_size = uint32_t(contents.size());
    b.file_crc = crc32_of(contents.data(), contents.size());
    b.method = 0x30;
    return b;
}

FileBlock packed_entry(const std::string& name, const Bytes& stream, const Bytes& contents,
                       uint16_t extra_flags) {
    FileBlock b = stored_entry(name, contents);
    b.data = stream;
    b.method = 0x33;
    b.flags |= extra_flags;
    return b;
}

FileBlock literal_entry(const std::string& name, const std::string& text, uint16_t flags) {
    StreamWriter s;
    // Without tables the literals go out at the initial 9 bits, so the entry before must have left
    // a flat 9-bit main table.
    if (!(flags & 0x0010))
        s.lz_tables();
    for (char c : text)
        s.literal(uint8_t(c));
    return packed_entry(name, s.finish(), text_bytes(text), flags);
}

void encrypt_entry(FileBlock* block, const std::string& password) {
    CipherState cipher;
    prepare_cipher(&cipher, password.c_str());
    // Rounds up to whole 16-byte blocks: 20 bytes become 32, while 16 stay 16. unpacked_size keeps
    // the real length.
    block->data.resize((block->data.size() + 15) / 16 * 16, 0);
    for (size_t i = 0; i < block->data.size(); i += 16)
        cipher_encrypt(&cipher, &block->data[i]);
    block->flags |= 0x0004;
}

namespace {

void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

Bytes build_archive(const ArchivePlan& plan) {
    Bytes out(plan.signature.begin(), plan.signature.end());
    Bytes main;
    put16(main, 0);
    main.push_back(0x73);
    put16(main, plan.main_flags);
    put16(main, uint32_t(13 + plan.main_extra.size()));
    put16(main, 0);
    put32(main, 0);
    // Starts after the two CRC bytes, which are filled in next with the low 16 bits. main_extra
    // counts in the header size but is not hashed.
    uint32_t main_crc = crc32_of(main.data() + 2, main.size() - 2);
    main[0] = uint8_t(main_crc);
    main[1] = uint8_t(main_crc >> 8);
    out.insert(out.end(), main.begin(), main.end());
    out.insert(out.end(), plan.main_extra.begin(), plan.main_extra.end());

    for (const FileBlock& f : plan.blocks) {
        Bytes h;
        // An override changes just the size field; the real name is still written, so a header can
        // contradict its contents.
        size_t name_size = f.name_size >= 0 ? size_t(f.name_size) : f.name.size();
        size_t real_size = 32 + f.name.size() + f.extra.size();
        put16(h, 0);
        h.push_back(f.block_type);
        put16(h, f.flags);
        put16(h, uint32_t(f.header_size >= 0 ? size_t(f.header_size) : real_size));
        put32(h, uint32_t(f.data.size()));
        put32(h, f.unpacked_size);
        h.push_back(2);  // host: Windows
        put32(h, f.file_crc);
        put32(h, 0x30D2A000);  // some DOS time
        h.push_back(f.unpack_version);
        h.push_back(f.method);
        put16(h, uint32_t(name_size));
        put32(h, 0x20);
        h.insert(h.end(), f.name.begin(), f.name.end());
        // RAR 2.0 hashes the fixed part and the name.
        uint32_t crc = crc32_of(h.data() + 2, h.size() - 2);
        if (f.break_crc)
            crc ^= 0xFFFF;
        h[0] = uint8_t(crc);
        h[1] = uint8_t(crc >> 8);
        // Added once the CRC is in place, so these bytes stay outside the hash although real_size
        // counts them.
        h.insert(h.end(), f.extra.begin(), f.extra.end());
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

// A file that can't be opened and an empty one both give an empty result.
Bytes read_file(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
