// The decoder's bit input, shared by the LZ loop (unpack20.cpp) and the multimedia runs
// (audio20_run.cpp): big-endian loads from the input buffer and the Huffman table lookups on a
// 64-bit buffer whose top bit is the next bit of the stream.
#pragma once

#include <cstdint>
#include <cstring>

#include "archive/unpack20.h"

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

inline uint64_t load_be64(const uint8_t* p) {
    return __builtin_bswap64(load64(p));
}

// The search for a code whose first kQuickBits bits do not settle it: the shortest code length
// whose limit lies above the 16 bits (the limits never decrease with the length). The quick
// table covers every value below the limit of length kQuickBits, so the search starts above.
inline uint32_t decode_slow(const DecodeTable* t, uint32_t bits, uint32_t* cursor) {
    uint32_t length = kQuickBits + 1;
    while (length < 15 && bits >= t->limit[length])
        ++length;
    *cursor += length;
    uint32_t n = t->position[length] + ((bits - t->limit[length - 1]) >> (16 - length));
    if (n >= t->symbol_count)
        n = 0;  // damaged input: fall back to the first symbol
    return t->symbols[n];
}

// The code at the top of bits: symbol << 16 | code length.
inline uint32_t decode_top(const DecodeTable* t, uint64_t bits) {
    uint32_t quick = t->quick[bits >> (64 - kQuickBits)];
    if (quick != 0)
        return quick;
    uint32_t length = 0;
    uint32_t symbol = decode_slow(t, uint32_t(bits >> 48) & 0xFFFE, &length);
    return symbol << 16 | length;
}

// The bit cursor (bits of the input buffer used) with a buffer of the bits at it: bits holds
// bit_count valid bits from its top. A reload gives at least 57.
struct BitInput {
    const uint8_t* in;
    uint32_t cursor;
    uint64_t bits;
    uint32_t bit_count;

    void need(uint32_t count) {
        if (bit_count < count) {
            bits = load_be64(in + (cursor >> 3)) << (cursor & 7);
            bit_count = 64 - (cursor & 7);
        }
    }
    // n may be a whole table entry: its low bits are the length.
    void consume(uint32_t n) {
        bits <<= (n & 63);
        bit_count -= n & 0xFF;
        cursor += n & 0xFF;
    }
    uint32_t decode(const DecodeTable* t) {
        uint32_t entry = decode_top(t, bits);
        consume(entry);
        return entry >> 16;
    }
};
