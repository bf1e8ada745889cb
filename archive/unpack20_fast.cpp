#include "archive/unpack20_fast.h"

#include <cstring>

#include "archive/unpack20_bits.h"

namespace {

// An entry of the fast tables, by the next bits of input:
//   bits 0-5   the bits to consume: the code's length plus the extra bits that follow it (the
//              low six bits, so that the entry itself can be the shift count);
//   bits 6-10  how many of those are extra bits (their value is added to the entry's value);
//   main table: bits 11-13 the kind, bits 16-31 the value (the literal byte, a match's base
//   length, a short match's base distance, an old distance's place in the ring);
//   distance and repeat tables: bits 11-31 the value (the base distance or length).
// An entry of 0 bits to consume sends the decoder to the search of the full table.
constexpr uint32_t kTotalMask = 63;
constexpr uint32_t kExtraShift = 6;
constexpr uint32_t kKindShift = 11;
constexpr uint32_t kMainValueShift = 16;
constexpr uint32_t kValueShift = 11;

enum Kind : uint32_t {
    kLiteral = 0,
    kMatch = 1,
    kShortMatch = 2,
    kOldDistance = 3,
    kRepeat = 4,
    kTables = 5,
    kSearch = 7,
};
constexpr uint32_t kKindMask = 7u << kKindShift;

constexpr uint32_t with_extra(uint32_t value_bits, uint32_t extra) {
    return value_bits | extra << kExtraShift | extra;
}

constexpr uint32_t main_symbol_entry(uint32_t s) {
    if (s < 256)
        return s << kMainValueShift;
    if (s == kSymbolRepeatMatch)
        return kRepeat << kKindShift;
    if (s < uint32_t(kSymbolShortMatch))
        return kOldDistance << kKindShift | (s - 256) << kMainValueShift;
    if (s < uint32_t(kSymbolNewTables)) {
        uint32_t i = s - kSymbolShortMatch;
        return with_extra(kShortMatch << kKindShift | (kShortDistanceBase[i] + 1u)
                                                          << kMainValueShift,
                          kShortDistanceBits[i]);
    }
    if (s == uint32_t(kSymbolNewTables))
        return kTables << kKindShift;
    uint32_t i = s - kSymbolMatch;
    return with_extra(kMatch << kKindShift | (kLengthBase[i] + 3u) << kMainValueShift,
                      kLengthBits[i]);
}

struct SymbolEntries {
    uint32_t main[kMainCodes];
    uint32_t dist[kDistanceCodes];
    uint32_t repeat[kRepeatLengthCodes];
};

// Each symbol's entry without its code's length (which the table adds).
constexpr SymbolEntries make_symbol_entries() {
    SymbolEntries e{};
    for (uint32_t s = 0; s < uint32_t(kMainCodes); ++s)
        e.main[s] = main_symbol_entry(s);
    for (uint32_t j = 0; j < uint32_t(kDistanceCodes); ++j)
        e.dist[j] = with_extra((kDistanceBase[j] + 1) << kValueShift, kDistanceBits[j]);
    for (uint32_t r = 0; r < uint32_t(kRepeatLengthCodes); ++r)
        e.repeat[r] = with_extra((kLengthBase[r] + 2u) << kValueShift, kLengthBits[r]);
    return e;
}
constexpr SymbolEntries kSymbolEntries = make_symbol_entries();

// The entries of the codes of up to `bits` bits by their first `bits` bits, as the quick table
// of build_decode_table; longer codes get an entry that sends them to the search. A code of
// length len fills a run of 2^(bits - len) entries (every limit up to that length is a multiple
// of 2^(16 - len), so the runs start on their own size).
void fill_fast_table(const DecodeTable& t, const uint32_t* symbol_entries, uint32_t count,
                     uint32_t bits, uint32_t search_entry, uint32_t* fast) {
    const uint32_t size = 1u << bits;
    uint32_t p = 0;
    for (uint32_t len = 1; len <= bits && p < size; ++len) {
        uint32_t end = t.limit[len] >= 0xFFFF ? size : t.limit[len] >> (16 - bits);
        uint32_t step = 1u << (bits - len);
        uint32_t index = t.position[len] + (p >> (bits - len)) - (t.limit[len - 1] >> (16 - len));
        for (; p < end; p += step, ++index) {
            uint32_t symbol = t.symbols[index < count ? index : 0];
            uint32_t entry = symbol_entries[symbol < count ? symbol : 0] + len;
            for (uint32_t k = 0; k < step; ++k)
                fast[p + k] = entry;
        }
    }
    for (; p < size; ++p)
        fast[p] = search_entry;
}

// The entry of a code longer than the table's bits, found by the search (which takes the
// codes of up to kQuickBits bits as settled).
static_assert(kMainFastBits >= kQuickBits && kDistFastBits >= kQuickBits &&
              kRepeatFastBits >= kQuickBits);
inline uint32_t search_entry(const DecodeTable* t, const uint32_t* symbol_entries, uint64_t bits) {
    uint32_t length = 0;
    uint32_t symbol = decode_slow(t, uint32_t(bits >> 48) & 0xFFFE, &length);
    return symbol_entries[symbol < t->symbol_count ? symbol : 0] + length;
}

// The extra bits of an entry from the bit buffer as it was before the entry was consumed: the
// last of its total bits.
inline uint32_t extra_bits(uint64_t before, uint32_t entry) {
    uint32_t total = entry & kTotalMask;
    uint32_t count = (entry >> kExtraShift) & 31;
    return uint32_t(before >> (64 - total)) & ((1u << count) - 1);
}

// The most a pass of the fast loop produces (two literals and a match of 260 bytes) and reads
// (two literals of 15 bits, a match code with 5 extra bits, a distance code with 16).
constexpr int64_t kLzFastMaxBytes = 2 + 260;
constexpr uint32_t kLzFastMaxBits = 2 * 15 + 20 + 31;

// Copies a match from s, gap bytes behind d (or anywhere ahead of it when gap is 16: the source
// is then read before anything is written there), in steps of 16 or 8 bytes where the gap
// allows; the steps may write up to 15 bytes past the match.
inline void copy_steps(uint8_t* d, const uint8_t* s, uint32_t length, uint32_t gap) {
    if (gap >= 16) {
        uint32_t done = 0;
        do {
            std::memcpy(d + done, s + done, 16);
            done += 16;
        } while (done < length);
    } else if (gap >= 8) {
        uint32_t done = 0;
        do {
            store64(d + done, load64(s + done));
            done += 8;
        } while (done < length);
    } else if (gap == 1) {
        std::memset(d, *s, length);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            d[i] = s[i];
    }
}

// copy_steps, and once the window has wrapped the bytes past the match put back: they are a
// window back, and a match at the longest distances may still read them.
inline void copy_fast(uint8_t* d, const uint8_t* s, uint32_t length, uint32_t gap, bool fresh) {
    if (fresh) {
        copy_steps(d, s, length, gap);
        return;
    }
    uint8_t beyond[16];
    std::memcpy(beyond, d + length, 16);
    copy_steps(d, s, length, gap);
    std::memcpy(d + length, beyond, 16);
}

}  // namespace

void build_lz_fast_tables(Unpack20* u) {
    const uint32_t search = kSearch << kKindShift;
    fill_fast_table(u->main_table, kSymbolEntries.main, kMainCodes, kMainFastBits, search,
                    u->main_fast);
    fill_fast_table(u->dist_table, kSymbolEntries.dist, kDistanceCodes, kDistFastBits, 0,
                    u->dist_fast);
    fill_fast_table(u->repeat_table, kSymbolEntries.repeat, kRepeatLengthCodes, kRepeatFastBits, 0,
                    u->repeat_fast);
}

// The bit input: bits holds count valid bits from its top, then either more bits of the stream
// or zeros; p is the next byte not in bits. A refill loads the 8 bytes at p below the valid
// bits and takes in as many whole bytes as fit, leaving 56 to 63 valid bits: the bytes it
// loads but does not count are the stream's own bits at their places, which the next refill
// loads again. The cursor is (p - in) * 8 - count.
namespace {

[[gnu::always_inline]] inline void fast_run(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    if (run->budget < kLzFastMaxBytes || run->cursor + kLzFastMaxBits + 64 >= bit_limit)
        return;
    const uint8_t* const in = u->input_buffer;
    // A pass starts only with p below this, so the cursor below bit_limit - kLzFastMaxBits.
    const uint8_t* const p_limit = in + (bit_limit - kLzFastMaxBits) / 8;
    uint8_t* const window = u->window;
    uint8_t* const start = window + run->wp;
    uint8_t* dst = start;
    uint8_t* const dst_limit = start + (run->budget - kLzFastMaxBytes);
    const bool fresh = run->fresh;

    const uint8_t* p = in + (run->cursor >> 3);
    uint64_t bits = 0;
    uint32_t count = 0;
    auto refill = [&] {
        bits |= load_be64(p) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    };
    auto consume = [&](uint32_t entry) {
        bits <<= (entry & kTotalMask);
        count -= entry & kTotalMask;
    };
    refill();
    consume(run->cursor & 7);

    // The match state in locals: the literal stores could change anything in memory for the
    // compiler, which would read them again after each.
    uint32_t last_length = u->last_length;
    uint32_t last_dist = u->last_dist;
    uint32_t ring_counter = u->old_dist_counter;
    uint32_t* const ring = u->old_dist;

    const uint32_t* const main = u->main_fast;
    constexpr uint32_t kMainShift = 64 - kMainFastBits;
    while (dst <= dst_limit && p < p_limit) {
        refill();
        uint32_t e = main[bits >> kMainShift];
        if ((e & kKindMask) == 0) {
            // Up to three literals from one refill (56 bits, codes of at most 15).
            consume(e);
            *dst++ = uint8_t(e >> kMainValueShift);
            e = main[bits >> kMainShift];
            if ((e & kKindMask) == 0) {
                consume(e);
                *dst++ = uint8_t(e >> kMainValueShift);
                e = main[bits >> kMainShift];
                if ((e & kKindMask) == 0) {
                    consume(e);
                    *dst++ = uint8_t(e >> kMainValueShift);
                    continue;
                }
            }
            refill();
        }
        // A symbol other than a literal, with 56 bits or more in the buffer. The state in
        // front of it, should the careful loop have to take it.
        const uint8_t* const symbol_p = p;
        const uint64_t symbol_bits = bits;
        const uint32_t symbol_count = count;
        if ((e & kKindMask) == (kSearch << kKindShift)) {
            e = search_entry(&u->main_table, kSymbolEntries.main, bits);
            if ((e & kKindMask) == 0) {
                consume(e);
                *dst++ = uint8_t(e >> kMainValueShift);
                continue;
            }
        }
        uint32_t kind = (e & kKindMask) >> kKindShift;
        uint64_t before = bits;
        uint32_t length, distance;
        if (kind == kMatch) {
            consume(e);
            length = (e >> kMainValueShift) + extra_bits(before, e);
            uint32_t d = u->dist_fast[bits >> (64 - kDistFastBits)];
            if ((d & kTotalMask) == 0)
                d = search_entry(&u->dist_table, kSymbolEntries.dist, bits);
            before = bits;
            consume(d);
            distance = (d >> kValueShift) + extra_bits(before, d);
            length += far_bonus(distance);
        } else if (kind == kShortMatch) {
            consume(e);
            distance = (e >> kMainValueShift) + extra_bits(before, e);
            length = 2;
        } else if (kind == kOldDistance) {
            consume(e);
            distance = ring[(ring_counter - (e >> kMainValueShift)) & 3];
            uint32_t r = u->repeat_fast[bits >> (64 - kRepeatFastBits)];
            if ((r & kTotalMask) == 0)
                r = search_entry(&u->repeat_table, kSymbolEntries.repeat, bits);
            before = bits;
            consume(r);
            length = (r >> kValueShift) + extra_bits(before, r) +
                     uint32_t(distance >= kBonusDistance1) + far_bonus(distance);
        } else if (kind == kRepeat) {
            consume(e);
            length = last_length;
            distance = last_dist;
        } else {
            break;  // a table block: left to the careful loop
        }
        uint32_t wp = uint32_t(dst - window);
        const uint8_t* src = window + ((wp - distance) & kWindowMask);
        uint32_t gap = distance;
        if (distance - 1 >= wp) {
            // The source lies across the window's end, a window back: taken here when it lies
            // wholly in the window's top, ahead of the match and the bytes its steps overwrite
            // past it; the careful loop takes the rest (and a fresh window's zeros).
            if (fresh || distance < wp + length || distance > kWindowSize - 16 - length) {
                p = symbol_p;
                bits = symbol_bits;
                count = symbol_count;
                break;
            }
            gap = 16;
        }
        last_length = length;
        last_dist = distance;
        ring[ring_counter & 3] = distance;
        ring_counter++;
        copy_fast(dst, src, length, gap, fresh);
        dst += length;
    }
    u->last_length = last_length;
    u->last_dist = last_dist;
    u->old_dist_counter = ring_counter;
    uint32_t produced = uint32_t(dst - start);
    run->cursor = uint32_t(p - in) * 8 - count;
    run->wp += produced;
    run->budget -= produced;
}

using FastRunFn = void (*)(Unpack20*, LzRun*, uint32_t);

void fast_run_plain(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    fast_run(u, run, bit_limit);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop with BMI2's shifts by a register (one step each instead of three): the bit
// buffer moves by a variable count for every code and its extra bits.
__attribute__((target("bmi2"))) void fast_run_bmi2(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    fast_run(u, run, bit_limit);
}

FastRunFn choose_fast_run() {
    return __builtin_cpu_supports("bmi2") ? fast_run_bmi2 : fast_run_plain;
}
#else
FastRunFn choose_fast_run() {
    return fast_run_plain;
}
#endif

}  // namespace

void lz_fast_run(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    static const FastRunFn run_fn = choose_fast_run();
    run_fn(u, run, bit_limit);
}
