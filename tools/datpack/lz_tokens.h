// The LZ tokens of the RAR 2.0 stream (literals, matches, short matches, old distances, repeats),
// the slots the format's tables code them by, the decoder's distance history they update, and
// the prices in bits that a parse weighs them by. Shared by the parsers (lz_parse.cpp) and the
// block writer (stream_encoder.cpp); the small functions are inline because the parsers call
// them at every position.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "archive/unpack20_tables.h"
#include "tools/datpack/stream_encoder.h"

// Prices are in sixteenths of a bit so that estimated (fractional) costs can steer a parse.
constexpr uint32_t kPriceScale = 16;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum TokenKind : uint8_t { kLiteral, kMatch, kShort, kOld, kRepeat };

struct Token {
    uint32_t distance;  // the distance copied from (all kinds but literals)
    uint16_t length;    // bytes produced
    uint8_t kind;
    uint8_t value;  // literal byte, or the old-distance index 1..4
};

struct LzFreqs {
    uint32_t main[kMainCodes];
    uint32_t dist[kDistanceCodes];
    uint32_t rep[kRepeatLengthCodes];
};

struct LzPrices {
    uint32_t main[kMainCodes];
    uint32_t dist[kDistanceCodes];
    uint32_t rep[kRepeatLengthCodes];
    uint32_t match_length[256];  // by coded length - 3: length symbol and its extra bits
    uint32_t old_length[256];    // by coded length - 2: repeat-length symbol and extra bits
};

// A stream the decoder would read differently from what the encoder meant is lost data. Rather
// than write one, the packer stops here: nothing has been written to a file yet.
[[noreturn]] void packer_fault(const char* what, size_t position);

// ---- Slots of the format's tables ----

struct SlotTables {
    uint8_t length[256];  // coded length minus its offset -> length slot
    uint8_t short_distance[256];
    SlotTables() {
        for (int v = 0; v < 256; ++v) {
            int slot = 0;
            while (slot + 1 < 28 && kLengthBase[slot + 1] <= v) {
                ++slot;
            }
            length[v] = static_cast<uint8_t>(slot);
            int s = 0;
            while (s + 1 < 8 && kShortDistanceBase[s + 1] <= v) {
                ++s;
            }
            short_distance[v] = static_cast<uint8_t>(s);
        }
    }
};
inline const SlotTables kSlots;

// Slots double every two entries up to 2^18 (the top two bits of distance - 1 pick the slot),
// then step by 2^16.
inline int distance_slot(uint32_t distance) {
    const uint32_t v = distance - 1;
    if (v < 4) {
        return static_cast<int>(v);
    }
    if (v < 0x40000) {
        const int top = 31 - __builtin_clz(v);
        return 2 * top + static_cast<int>((v >> (top - 1)) & 1);
    }
    return std::min(47, 36 + static_cast<int>((v - 0x40000) >> 16));
}

inline uint32_t match_bonus(uint32_t distance) {
    return (distance >= kBonusDistance2 ? 1u : 0u) + (distance >= kBonusDistance3 ? 1u : 0u);
}

inline uint32_t old_bonus(uint32_t distance) {
    return (distance >= kBonusDistance1 ? 1u : 0u) + match_bonus(distance);
}

// ---- LZ state, as the decoder updates it ----

inline void push_distance(LzState* s, uint32_t distance) {
    s->recent[3] = s->recent[2];
    s->recent[2] = s->recent[1];
    s->recent[1] = s->recent[0];
    s->recent[0] = distance;
}

inline void apply_token(LzState* s, const Token& t) {
    switch (t.kind) {
        case kLiteral:
            break;
        case kRepeat:
            push_distance(s, s->last_distance);
            break;
        default:  // match, short match and old distance all become the previous match
            push_distance(s, t.distance);
            s->last_length = t.length;
            s->last_distance = t.distance;
            break;
    }
}

inline void count_token(LzFreqs* f, const Token& t) {
    switch (t.kind) {
        case kLiteral:
            ++f->main[t.value];
            break;
        case kRepeat:
            ++f->main[kSymbolRepeatMatch];
            break;
        case kShort:
            ++f->main[kSymbolShortMatch + kSlots.short_distance[t.distance - 1]];
            break;
        case kOld: {
            ++f->main[kSymbolRepeatMatch + t.value];
            ++f->rep[kSlots.length[t.length - old_bonus(t.distance) - 2]];
            break;
        }
        case kMatch: {
            ++f->main[kSymbolMatch + kSlots.length[t.length - match_bonus(t.distance) - 3]];
            ++f->dist[distance_slot(t.distance)];
            break;
        }
    }
}

// Extra bits a token carries besides its symbols.
inline uint32_t token_extra_bits(const Token& t) {
    switch (t.kind) {
        case kShort:
            return kShortDistanceBits[kSlots.short_distance[t.distance - 1]];
        case kOld:
            return kLengthBits[kSlots.length[t.length - old_bonus(t.distance) - 2]];
        case kMatch:
            return kLengthBits[kSlots.length[t.length - match_bonus(t.distance) - 3]] +
                   kDistanceBits[distance_slot(t.distance)];
        default:
            return 0;
    }
}

// ---- Prices ----

// Prices of the code lengths in force (lengths: main, distance and repeat-length codes in a row).
void prices_from_lengths(LzPrices* p, const uint8_t* lengths);

// Entropy estimates from symbol counts.
void prices_from_freqs(LzPrices* p, const LzFreqs& f);

// Rough prices for a stream with no statistics yet.
void default_prices(LzPrices* p);

inline uint32_t distance_price(const LzPrices& p, uint32_t distance) {
    const int slot = distance_slot(distance);
    return p.dist[slot] + kDistanceBits[slot] * kPriceScale;
}

inline uint32_t short_price(const LzPrices& p, uint32_t distance) {
    const int slot = kSlots.short_distance[distance - 1];
    return p.main[kSymbolShortMatch + slot] + kShortDistanceBits[slot] * kPriceScale;
}
