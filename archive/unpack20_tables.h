// The constants of the RAR 2.0 compressed format, shared by the decoder and any encoder.
#pragma once

#include <cstdint>

// Sliding window.
inline constexpr uint32_t kWindowSize = 0x100000;
inline constexpr uint32_t kWindowMask = kWindowSize - 1;

// Alphabets.
inline constexpr int kMainCodes = 298;  // literals, repeat, old distances, short, tables, matches
inline constexpr int kDistanceCodes = 48;
inline constexpr int kRepeatLengthCodes = 28;
inline constexpr int kBitLengthCodes = 19;  // the code lengths' own code
inline constexpr int kAudioCodes = 257;     // per multimedia channel: 256 deltas and the table code
inline constexpr int kMaxChannels = 4;
inline constexpr int kLzLengthCount = kMainCodes + kDistanceCodes + kRepeatLengthCodes;  // 374
inline constexpr int kPrevLengthCount = kMaxChannels * kAudioCodes;                      // 1028
inline constexpr int kMaxCodeLength = 15;

// Symbol classes of the main alphabet.
inline constexpr int kSymbolRepeatMatch = 256;     // repeat the previous match
inline constexpr int kSymbolOldDistance = 257;     // 257..260: the 1st..4th most recent distance
inline constexpr int kSymbolShortMatch = 261;      // 261..268: length 2, short distance
inline constexpr int kSymbolNewTables = 269;       // a table block follows
inline constexpr int kSymbolMatch = 270;           // 270..297: length code, then a distance code
inline constexpr int kAudioSymbolNewTables = 256;  // in a channel's alphabet

// The code-length alphabet: 0..15 add to the previous length (mod 16), 16 repeats the last
// length 3..6 times (2 more bits), 17 writes 3..10 zeros (3 bits), 18 writes 11..138 zeros
// (7 bits).
inline constexpr int kBitLengthRepeat = 16;
inline constexpr int kBitLengthZeros = 17;
inline constexpr int kBitLengthLongZeros = 18;

// First 16 bits of a table block.
inline constexpr uint32_t kTablesAudio = 0x8000;        // multimedia mode
inline constexpr uint32_t kTablesKeepLengths = 0x4000;  // lengths are added to the previous ones
inline constexpr int kTablesChannelShift = 12;          // multimedia: 2 bits of channel count - 1

// Lengths of matches: base + extra bits. A match code adds 3, an old-distance code 2.
inline constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                            12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                            64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Distances: base + 1 + extra bits.
inline constexpr uint32_t kDistanceBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
inline constexpr uint8_t kDistanceBits[48] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// Short matches (symbols 261..268): distance base + 1 + extra bits, length 2.
inline constexpr uint8_t kShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Length bonuses by distance: a match (270..297) gets +1 at each of the last two thresholds, an
// old-distance match (257..260) at all three.
inline constexpr uint32_t kBonusDistance1 = 0x101;
inline constexpr uint32_t kBonusDistance2 = 0x2000;
inline constexpr uint32_t kBonusDistance3 = 0x40000;

// What a match at a long distance adds to its length: one for each of the two far thresholds
// (an old-distance match adds one more from kBonusDistance1).
inline constexpr uint32_t far_bonus(uint32_t distance) {
    return uint32_t(distance >= kBonusDistance2) + uint32_t(distance >= kBonusDistance3);
}

// The canonical code the decoder expects for a set of code lengths: codes are handed out by
// increasing length and, within a length, by increasing symbol, starting from 0; a length is
// taken modulo 16 and 0 means unused. codes[i] holds the code of symbol i right-aligned in
// lengths[i] bits (sent most significant bit first); unused symbols get 0.
void make_canonical_codes(const uint8_t* lengths, int count, uint16_t* codes);
