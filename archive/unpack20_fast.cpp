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

// An entry of the block's main table (linear_main), by the next kLinearMainBits bits: one
// symbol, or two when both codes fit those bits and the first is a literal.
//   bits 0-5   the bits to consume: the codes' lengths plus the extra bits that follow the last
//              (the low six bits, so that the entry itself can be the shift count);
//   bits 6-7   how many literals come first (0 to 2);
//   bits 8-10  how many of the bits to consume are the last symbol's extra bits;
//   bits 11-13 the kind of the symbol after the literals (kLiteral: none);
//   bits 16-23 the first literal; bits 24-31 the second literal, or the value of the symbol
//              after the literals (a match's base length, a short match's base distance, an old
//              distance's place in the ring).
// A table code or a code longer than the table's bits has an entry of 0 bits to consume and no
// literal: the careful loop takes it.
constexpr uint32_t kLiteralsShift = 6;
constexpr uint32_t kLinearExtraShift = 8;
constexpr uint32_t kFirstShift = 16;
constexpr uint32_t kSecondShift = 24;
static_assert(kLengthBase[27] + 3u < 256 && kShortDistanceBase[7] + 1u < 256);

constexpr uint32_t with_linear_extra(uint32_t value_bits, uint32_t extra) {
    return value_bits | extra << kLinearExtraShift | extra;
}

constexpr uint32_t linear_symbol_entry(uint32_t s) {
    if (s < 256)
        return 1u << kLiteralsShift | s << kFirstShift;
    if (s == kSymbolRepeatMatch)
        return kRepeat << kKindShift;
    if (s < uint32_t(kSymbolShortMatch))
        return kOldDistance << kKindShift | (s - 256) << kSecondShift;
    if (s < uint32_t(kSymbolNewTables)) {
        uint32_t i = s - kSymbolShortMatch;
        return with_linear_extra(kShortMatch << kKindShift | (kShortDistanceBase[i] + 1u)
                                                                 << kSecondShift,
                                 kShortDistanceBits[i]);
    }
    if (s == uint32_t(kSymbolNewTables))
        return kTables << kKindShift;
    uint32_t i = s - kSymbolMatch;
    return with_linear_extra(kMatch << kKindShift | (kLengthBase[i] + 3u) << kSecondShift,
                             kLengthBits[i]);
}

// Each symbol's entry alone, without its code's length (which the table adds).
constexpr SymbolEntries make_linear_entries() {
    SymbolEntries e{};
    for (uint32_t s = 0; s < uint32_t(kMainCodes); ++s)
        e.main[s] = linear_symbol_entry(s);
    return e;
}
constexpr SymbolEntries kLinearEntries = make_linear_entries();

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

// The bit input: bits holds count valid bits from its top, then either more bits of the stream
// or zeros; p is the next byte not in bits. A refill loads the 8 bytes at p below the valid
// bits and takes in as many whole bytes as fit, leaving 56 to 63 valid bits: the bytes it
// loads but does not count are the stream's own bits at their places, which the next refill
// loads again. The cursor is (p - in) * 8 - count.
namespace {

[[gnu::always_inline]] inline void fast_run(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    if (run->budget < kLzFastMaxBytes || run->cursor + kLzFastMaxBits + 64 >= bit_limit)
        return;
    need_lz_fast_tables(u, kWindowTables);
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

// What the second symbol adds to the entry of a literal whose code leaves `room` bits of the
// main table's: a literal's code and byte (and one more literal), or a match's entry as it is
// (its fields where the literal's entry leaves them 0); 0 when the second code does not fit
// or is a table code. Every entry the same steps, the choices without branches.
inline uint32_t second_part(uint32_t second, uint32_t room) {
    uint32_t kind = second & kKindMask;
    uint32_t code = (second & kTotalMask) - ((second >> kLinearExtraShift) & 7);
    bool fits = (code != 0) & (code <= room) & (kind < (kTables << kKindShift));
    uint32_t literal = (second & (kTotalMask | 3u << kLiteralsShift)) | (second & 0xFF0000u) << 8;
    uint32_t part = kind == 0 ? literal : second;
    return fits ? part : 0;
}

// The block's main table: each entry of one symbol, and where the first is a literal whose code
// leaves room for the next one's within the table's bits, both. The entries of a literal's code
// are the literal's entry plus what the codes after it add; those depend on the literal's code
// length only, so they are made once per length (row l: 2^(12 - l) entries, at 2^(12 - l) in
// rows, apart from every other length's).
void build_linear_main(Unpack20* u) {
    constexpr uint32_t kSize = 1u << kLinearMainBits;
    uint32_t single[kSize];
    uint32_t rows[kSize];
    fill_fast_table(u->main_table, kLinearEntries.main, kMainCodes, kLinearMainBits,
                    kSearch << kKindShift, single);
    uint32_t rows_made = 0;  // bit l: row l is made
    for (uint32_t p = 0; p < kSize;) {
        const uint32_t first = single[p];
        const uint32_t kind = first & kKindMask;
        // The runs of a code start on their size; an entry for the search stands alone.
        const uint32_t code = (first & kTotalMask) - ((first >> kLinearExtraShift) & 7);
        const uint32_t run = code == 0 ? 1 : kSize >> code;
        uint32_t* const to = u->linear_main + p;
        p += run;
        if (kind == 0 && code < kLinearMainBits) {
            uint32_t* const row = rows + run;
            if (!(rows_made & 1u << code)) {
                for (uint32_t j = 0; j < run; ++j)
                    row[j] = second_part(single[j << code], kLinearMainBits - code);
                rows_made |= 1u << code;
            }
            for (uint32_t j = 0; j < run; ++j)
                to[j] = first + row[j];
            continue;
        }
        // A table code or a code the table does not hold: nothing to consume, for the careful
        // loop.
        const uint32_t alone = kind >= (kTables << kKindShift) ? kind : first;
        for (uint32_t j = 0; j < run; ++j)
            to[j] = alone;
    }
}

// The most a pass of the block's loop produces (a literal and a match of 260 bytes, or two
// literals) and writes (15 bytes more: the copy steps past the match), and the most it reads (a
// literal and a match code with 5 extra bits, or a short match code with 6, within the main
// table's 12 bits and the extra bits; a distance code with 16).
constexpr int64_t kLinearMaxBytes = 1 + 260;
constexpr int64_t kLinearMaxWrite = kLinearMaxBytes + 15;
constexpr uint32_t kLinearMaxBits = kLinearMainBits + 6 + 31;

// Copies a match from distance bytes back, with the result of a byte-by-byte copy, in steps of
// 16 or 8 bytes where the distance allows: the steps may write up to 15 bytes past the match.
inline void copy_in_block(uint8_t* d, uint32_t length, uint32_t distance) {
    const uint8_t* s = d - distance;
    if (distance >= 16) {
        std::memcpy(d, s, 16);
        for (uint32_t done = 16; done < length; done += 16)
            std::memcpy(d + done, s + done, 16);
    } else if (distance >= 8) {
        uint32_t done = 0;
        do {
            store64(d + done, load64(s + done));
            done += 8;
        } while (done < length);
    } else if (distance == 1) {
        const uint64_t run = *s * 0x0101010101010101u;
        uint32_t done = 0;
        do {
            store64(d + done, run);
            done += 8;
        } while (done < length);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            d[i] = s[i];
    }
}

// The bit input as in fast_run, but with count's low six bits the count: it takes whole
// entries away (their higher fields go into its higher bits, which nothing reads), and the
// shifts by it take its low six bits alone. Each pass ends with one refill, which leaves 56 bits
// or more: a main entry takes at most 18 and a distance or repeat entry after it at most 31
// (both looked up with bits already there: 10 and 16 bits for the search). After literals the
// next main entry (12 bits) is looked up before the refill, from bits already there (the refill
// only adds bits below them), so that the lookup does not wait for the refill's load; after a
// match too few may be left, and the lookup follows the refill.
static_assert(56 - (kLinearMainBits + 6) >= 16 && 56 - 31 >= kLinearMainBits + 6);

// A match's far bonus (far_bonus) by the number of the distance's top bit: both thresholds are
// powers of two.
static_assert(kBonusDistance2 == 1u << 13 && kBonusDistance3 == 1u << 18);
constexpr uint8_t kFarBonusByTopBit[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,
                                           1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

// far_bonus of a distance of 1 or more.
inline uint32_t far_bonus_of(uint32_t distance) {
    return kFarBonusByTopBit[31 - __builtin_clz(distance)];
}

[[gnu::always_inline]] inline void linear_run(Unpack20* u, LzLinearRun* run, uint32_t bit_limit) {
    if (run->cursor + kLinearMaxBits + 64 >= bit_limit)
        return;
    const int64_t by_budget = run->budget - kLinearMaxBytes;
    const int64_t by_block = int64_t(run->block_size) - run->done - kLinearMaxWrite;
    if (by_budget < 0 || by_block < 0)
        return;
    need_lz_fast_tables(u, kLinearTables);
    const uint8_t* const in = u->input_buffer;
    // A pass starts only with p below this, so the cursor below bit_limit - kLinearMaxBits.
    const uint8_t* const p_limit = in + (bit_limit - kLinearMaxBits) / 8;
    uint8_t* const block = run->block;
    uint8_t* const start = block + run->done;
    uint8_t* dst = start;
    uint8_t* const dst_limit = start + (by_budget < by_block ? by_budget : by_block);

    const uint8_t* p = in + (run->cursor >> 3);
    uint64_t bits = 0;
    uint32_t count = 0;
    auto refill = [&] {
        bits |= load_be64(p) >> (count & 63);
        p += 7 - ((count >> 3) & 7);
        count |= 56;
    };
    auto consume = [&](uint32_t entry) {
        bits <<= (entry & kTotalMask);
        count -= entry;
    };
    // The extra bits of an entry from the bit buffer as it was before the entry was consumed:
    // the last of its total bits (a total of 1 to 63).
    auto extra_of = [&](uint64_t before, uint32_t entry, uint32_t count_start, uint32_t mask) {
        uint32_t extra = (entry >> count_start) & mask;
        return uint32_t(before >> ((64 - entry) & 63)) & ((1u << extra) - 1);
    };
    refill();
    consume(run->cursor & 7);

    constexpr uint32_t kMainShift = 64 - kLinearMainBits;
    uint32_t taken_back = 0;  // bits of a match left to the careful loop

    uint32_t e = u->linear_main[bits >> kMainShift];
    while (dst <= dst_limit && p < p_limit) {
        // The literals, and where there are fewer than two, bytes a match or the next symbol
        // writes over.
        auto take_literals = [&] {
            consume(e);
            const uint16_t literals = uint16_t(e >> kFirstShift);
            std::memcpy(dst, &literals, 2);
            dst += (e >> kLiteralsShift) & 3;
        };
        // The next main entry and the distance entry after this entry's symbol are looked up
        // before the literal test, so that a mispredicted test does not wait for them.
        const uint64_t before = bits;
        take_literals();
        const uint32_t next_main = u->linear_main[bits >> kMainShift];
        const uint32_t next_dist = u->dist_fast[bits >> (64 - kDistFastBits)];
        if ((e & kKindMask) == 0) {
            e = next_main;
            refill();
            continue;
        }
        const uint32_t kind = e & kKindMask;
        if (kind >= (kTables << kKindShift))
            break;
        const uint32_t value = (e >> kSecondShift) + extra_of(before, e, kLinearExtraShift, 7);
        uint32_t length, distance;
        uint32_t second = 0;  // the second code's entry, if any
        if (kind == (kMatch << kKindShift)) {
            second = next_dist;
            if ((second & kTotalMask) == 0)
                second = search_entry(&u->dist_table, kSymbolEntries.dist, bits);
            const uint64_t at_second = bits;
            consume(second);
            distance = (second >> kValueShift) + extra_of(at_second, second, kExtraShift, 31);
            length = value + far_bonus_of(distance);
        } else if (kind == (kOldDistance << kKindShift)) {
            distance = u->old_dist[(u->old_dist_counter - value) & 3];
            second = u->repeat_fast[bits >> (64 - kRepeatFastBits)];
            if ((second & kTotalMask) == 0)
                second = search_entry(&u->repeat_table, kSymbolEntries.repeat, bits);
            const uint64_t at_second = bits;
            consume(second);
            length = (second >> kValueShift) + extra_of(at_second, second, kExtraShift, 31) +
                     uint32_t(distance >= kBonusDistance1) + far_bonus(distance);
        } else if (kind == (kShortMatch << kKindShift)) {
            distance = value;
            length = 2;
        } else {
            length = u->last_length;
            distance = u->last_dist;
        }
        if (distance - 1 >= uint32_t(dst - block)) {
            // The source lies before the entry's start (a distance of 0 is a whole window
            // back): the careful loop takes the entry's symbols again, its literals too.
            dst -= (e >> kLiteralsShift) & 3;
            taken_back = (e & kTotalMask) + (second & kTotalMask);
            break;
        }
        u->last_length = length;
        u->last_dist = distance;
        u->old_dist[u->old_dist_counter & 3] = distance;
        u->old_dist_counter++;
        uint8_t* const to = dst;
        dst += length;
        refill();
        e = u->linear_main[bits >> kMainShift];
        copy_in_block(to, length, distance);
    }
    uint32_t produced = uint32_t(dst - start);
    run->cursor = uint32_t(p - in) * 8 - (count & 63) - taken_back;
    run->done += produced;
    run->budget -= produced;
}

using FastRunFn = void (*)(Unpack20*, LzRun*, uint32_t);

void fast_run_plain(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    fast_run(u, run, bit_limit);
}

void linear_run_plain(Unpack20* u, LzLinearRun* run, uint32_t bit_limit) {
    linear_run(u, run, bit_limit);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop with BMI2's shifts by a register (one step each instead of three): the bit
// buffer moves by a variable count for every code and its extra bits.
__attribute__((target("bmi2"))) void fast_run_bmi2(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    fast_run(u, run, bit_limit);
}

__attribute__((target("bmi,bmi2"))) void linear_run_bmi2(Unpack20* u, LzLinearRun* run,
                                                         uint32_t bit_limit) {
    linear_run(u, run, bit_limit);
}

bool has_bmi2() {
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#else
bool has_bmi2() {
    return false;
}
void fast_run_bmi2(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    fast_run(u, run, bit_limit);
}
void linear_run_bmi2(Unpack20* u, LzLinearRun* run, uint32_t bit_limit) {
    linear_run(u, run, bit_limit);
}
#endif

void build_window_tables(Unpack20* u) {
    const uint32_t search = kSearch << kKindShift;
    fill_fast_table(u->main_table, kSymbolEntries.main, kMainCodes, kMainFastBits, search,
                    u->main_fast);
}

void build_second_tables(Unpack20* u) {
    fill_fast_table(u->dist_table, kSymbolEntries.dist, kDistanceCodes, kDistFastBits, 0,
                    u->dist_fast);
    fill_fast_table(u->repeat_table, kSymbolEntries.repeat, kRepeatLengthCodes, kRepeatFastBits, 0,
                    u->repeat_fast);
}

}  // namespace

void lz_fast_run(Unpack20* u, LzRun* run, uint32_t bit_limit) {
    static const FastRunFn run_fn = has_bmi2() ? fast_run_bmi2 : fast_run_plain;
    run_fn(u, run, bit_limit);
}

void lz_linear_run(Unpack20* u, LzLinearRun* run, uint32_t bit_limit) {
    using LinearRunFn = void (*)(Unpack20*, LzLinearRun*, uint32_t);
    static const LinearRunFn run_fn = has_bmi2() ? linear_run_bmi2 : linear_run_plain;
    run_fn(u, run, bit_limit);
}

void need_lz_fast_tables(Unpack20* u, FastTables which) {
    if (u->fast_tables_built & which)
        return;
    if ((u->fast_tables_built & (kWindowTables | kLinearTables)) == 0)
        build_second_tables(u);
    if (which == kWindowTables)
        build_window_tables(u);
    else
        build_linear_main(u);
    u->fast_tables_built |= which;
}
