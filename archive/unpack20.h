// The RAR 2.0 decoder: LZ77 over a 1 MB window with Huffman tables sent in the stream, and the
// multimedia mode. Used by the extractor; tests and benchmarks drive it directly from memory.
#pragma once

#include <cstdint>

#include "archive/audio20.h"
#include "archive/unpack20_tables.h"

inline constexpr uint32_t kInputSize = 8192;
// A refill keeps the last bytes of the buffer so that a read straddling the refill goes on.
inline constexpr uint32_t kInputCarry = 32;
// Window bytes allocated behind the 1 MB, so that match copies may move 8 bytes at a time.
inline constexpr uint32_t kWindowSlack = 16;
inline constexpr int kQuickBits = 10;
// Bits of the tables that decode the symbols of two multimedia channels at once. A 4-channel
// block has two such tables; a 2-channel block has one, of a bit more in the same room.
inline constexpr uint32_t kPairBits = 12;
inline constexpr uint32_t kPairBitsTwoChannels = kPairBits + 1;
inline constexpr uint32_t pair_bits(int channels) {
    return channels == 2 ? kPairBitsTwoChannels : kPairBits;
}
// Bits of the LZ mode's tables that give a symbol with its extra bits (unpack20_fast.cpp).
inline constexpr uint32_t kMainFastBits = 11;
inline constexpr uint32_t kDistFastBits = 10;
inline constexpr uint32_t kRepeatFastBits = 10;
// Bits of the main table of the loop that writes into the entry's block, whose entries hold up
// to two symbols (unpack20_fast.cpp).
inline constexpr uint32_t kLinearMainBits = 12;

// Two channels' symbols by their next pair_bits(channels) bits: their codes' total length (0
// when the codes do not fit or one of them is the table code) and the symbols,
// first | second << 8. Channels 2k and 2k + 1 of a 4-channel block have theirs from index
// k << kPairBits; a 2-channel block's one table fills both halves. Lengths and symbols lie in
// arrays of their own, 24 KB in all rather than 32 KB of four-byte entries, so that the tables
// stay within a 32 KB L1 data cache.
struct AudioPairTables {
    uint8_t length[2 << kPairBits];
    uint16_t symbols[2 << kPairBits];
};
static_assert(1u << kPairBitsTwoChannels == 2u << kPairBits);

// A canonical Huffman decoding table.
struct DecodeTable {
    uint32_t symbol_count;
    uint32_t limit[16];     // left-aligned 16-bit upper bound (exclusive) of the codes of length I
    uint32_t position[16];  // index in symbols of the first symbol of length I
    uint16_t symbols[kAudioCodes > kMainCodes ? kAudioCodes : kMainCodes];
    // Codes of up to kQuickBits bits resolved by their first kQuickBits bits:
    // symbol << 16 | length, or 0 when the prefix needs the full search. The length sits in
    // the low bits so that the entry itself can be the shift count of the bit buffer.
    uint32_t quick[1 << kQuickBits];
};

// Where the decoder reports a refused flush (the output would pass the unpacked size).
enum class OverrunPlace : int { loop_wrapped, loop, last_wrapped, last };

// Source of packed bytes: fills buffer with up to count bytes, returns the number read, or -1.
using PackedReadFn = int32_t (*)(void* context, uint8_t* buffer, uint32_t count);
using OverrunFn = void (*)(void* context, OverrunPlace place);

struct Unpack20 {
    // Bit input. bit_cursor counts the bits of input_buffer already used, so the byte position
    // is bit_cursor / 8 and the bit position bit_cursor % 8.
    uint8_t input_buffer[kInputSize + 8];
    uint32_t bit_cursor;
    uint32_t read_top;     // valid bytes, as the trailing-table test sees them
    int32_t data_end;      // bytes of real packed data in the buffer
    bool input_exhausted;  // a read came back short: no more packed data
    bool input_overrun;    // decoding went past the end of the packed data and was stopped

    // Window and output.
    uint8_t* window;  // kWindowSize + kWindowSlack bytes, owned by the caller
    uint32_t write_pos;
    uint32_t flush_pos;
    uint8_t* output;         // the entry's block when it is wanted, else null
    uint32_t* output_count;  // bytes written into output so far
    // output holds the whole entry and nothing but the decoder moves its count: the main loop
    // may write into it straight. False where the read function empties the output as it fills
    // (unpacked_size then the most one emptying holds).
    bool output_whole;
    uint32_t block_done;  // bytes the main loop wrote straight into output (see main_loop)
    // Bytes at the output's start that nothing changes any more, as of the last call of the read
    // function: a caller may run its checksum over them while they are still in the cache.
    uint32_t output_settled;
    uint32_t unpacked_size;  // of the current entry
    // Bytes still to produce, minus one while decoding; 64 bits wide so that entries of 2 GB and
    // more decode like any other (a 32-bit count would start negative and produce nothing).
    int64_t unpacked_left;
    bool continues_solid;  // the entry continues the solid stream: no reset, no first tables
    bool overrun;          // a flush was refused
    // A reset leaves the window as it is instead of clearing 1 MB: until the write position
    // first wraps, the bytes at and after it count as zero (they are what a match reaching back
    // before the entry's start reads).
    bool window_fresh;
    const uint8_t* reset_window;  // the window the last reset prepared

    // LZ state.
    uint32_t old_dist[4];
    uint32_t old_dist_counter;
    uint32_t last_dist;
    uint32_t last_length;

    // Tables.
    DecodeTable bit_length_table;
    DecodeTable main_table;
    DecodeTable dist_table;
    DecodeTable repeat_table;
    // The same three by their next bits: the symbol with its kind, value and extra bits in one
    // entry (the layout is in unpack20_fast.cpp).
    uint32_t main_fast[1 << kMainFastBits];
    uint32_t dist_fast[1 << kDistFastBits];
    uint32_t repeat_fast[1 << kRepeatFastBits];
    // The main table of the loop that writes into the entry's block: one or two literals, or a
    // literal and the symbol after it, by the next kLinearMainBits bits.
    uint32_t linear_main[1 << kLinearMainBits];
    // Which fast tables the current table block has: each loop builds its own the first time it
    // runs on the block (FastTables).
    uint32_t fast_tables_built;
    DecodeTable audio_tables[kMaxChannels];
    // For channels 2k and 2k + 1, by their next bits.
    AudioPairTables audio_pairs;
    uint8_t prev_lengths[kPrevLengthCount];

    // Multimedia mode.
    bool audio_mode;
    int channels;
    int current_channel;
    AudioState audio;

    // Decode with the careful loops only: the LZ mode's symbol at a time, the multimedia
    // bytes through audio_decode_byte. Tests and fuzz targets compare the fast paths with it.
    bool careful;

    PackedReadFn read_packed;
    void* read_context;
    OverrunFn report_overrun;  // may be null
    void* report_context;
};

// Decodes the current entry: the caller sets window, output (or null), output_count (pointing at
// 0), output_whole, unpacked_size, unpacked_left (= unpacked_size), continues_solid and the
// read function.
void decode_entry(Unpack20* u);

// Builds a decoding table from count code lengths (taken modulo 16, 0 = unused).
void build_decode_table(const uint8_t* lengths, DecodeTable* table, uint32_t count);

// Everything a fresh decoder needs cleared; an Unpack20 object starts with this.
void clear_decoder(Unpack20* u);

// Decodes one entry held in memory into out (out_size bytes) with decoder u, which keeps its
// state for a following solid entry. window: kWindowSize + kWindowSlack bytes. Returns the
// bytes written into out.
uint32_t unpack20_decode_memory(Unpack20* u, uint8_t* window, const uint8_t* packed,
                                uint32_t packed_size, uint8_t* out, uint32_t out_size,
                                bool continues_solid);
