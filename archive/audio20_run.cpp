#include "archive/audio20_run.h"

#include <cstring>

#include "archive/audio20.h"
#include "archive/audio20_fast.h"
#include "archive/audio20_inline.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SARVENITH_AUDIO_AVX2 1
#endif

namespace {

constexpr uint32_t kPeriod = 32;  // bytes of a channel between weight adaptations
constexpr uint32_t kHistory = 4;  // differences a prediction uses
// Room behind each of a channel's arrays (of kHistory + kPeriod + kPad values): the error sums
// read 16 lanes from a place below 32, the differences from up to 3 places on, so the last
// value read is number 31 + 3 + 15 = 49 of the differences and 31 + 15 = 46 of the others.
constexpr uint32_t kPad = 16;

// A channel during a run.
// The prediction is rewritten over the channel's last four differences d1 (newest) to d4:
// with h1 = d1, h2 = d1 - d2, h3 = d2 - d3 and h4 = d3 - d4,
// w1 h1 + w2 h2 + w3 h3 + w4 h4 = (w1 + w2) d1 + (w3 - w2) d2 + (w4 - w3) d3 - w4 d4.
// The byte's difference is then int8(((that + w5 cross) >> 3) - symbol): the 8 * previous value
// in the prediction drops out modulo 256, so the differences chain through nothing else, and
// the byte is the channel's last byte plus the difference.
// A channel's weights as the prediction uses them.
struct Weights {
    // The weights on d4, d3, d2 and d1 (the order of the differences in memory), four spare.
    alignas(16) int16_t lanes[8];
    int32_t a1, a2, a3, a4;  // the same as numbers
    uint32_t w5_shifted;     // weight 5 << 21 (see predict_byte)
};

struct ChannelRun {
    Weights w;
    uint32_t place;   // the next byte's place in the channel's 32-byte period
    uint32_t summed;  // places of the period already added to the error sums
    uint32_t bytes;   // bytes of this run
    uint32_t last;    // the channel's last output byte (low 8 bits)
    // Three arrays of int16 with room for a last group of lanes read past their end:
    // differences (kDelta + kHistory + i: the one made at place i, so that the four a byte at
    // place i predicts from are at kDelta + i .. + 3), cross differences and symbols by place.
    alignas(16) int16_t values[3 * (kHistory + kPeriod + kPad)];
};

constexpr uint32_t kDelta = 0;
constexpr uint32_t kCross = kHistory + kPeriod + kPad;
constexpr uint32_t kSymbol = 2 * kCross;

void set_weights(ChannelRun* s, const AudioChannel& c) {
    const int32_t* w = c.weights;
    Weights& a = s->w;
    a.a1 = w[0] + w[1];
    a.a2 = w[2] - w[1];
    a.a3 = w[3] - w[2];
    a.a4 = -w[3];
    a.w5_shifted = uint32_t(w[4]) << 21;
    // Weights lie within -17..16, so these within -34..32.
    a.lanes[0] = int16_t(a.a4);
    a.lanes[1] = int16_t(a.a3);
    a.lanes[2] = int16_t(a.a2);
    a.lanes[3] = int16_t(a.a1);
}

inline uint32_t magnitude(int32_t v) {
    return uint32_t(v < 0 ? -v : v);
}

// Adds places [from, to) of the period to the channel's error sums, in audio20.h's lanes: the
// steps down of weights 1 to 4, their steps up, no change, weight 5 down and up, and the spare
// lane, which audio_decode_byte fills like no change.
void add_error_sums_scalar(const ChannelRun& s, uint32_t from, uint32_t to, AudioChannel* c) {
    uint32_t* e = c->errors;
    for (uint32_t i = from; i < to; ++i) {
        const int16_t* d = s.values + kDelta + i;
        int32_t h1 = d[3], h2 = d[3] - d[2], h3 = d[2] - d[1], h4 = d[1] - d[0];
        int32_t v = int32_t(int8_t(uint8_t(s.values[kSymbol + i]))) * 8;
        int32_t cross = s.values[kCross + i];
        e[0] += magnitude(v - h1);
        e[1] += magnitude(v - h2);
        e[2] += magnitude(v - h3);
        e[3] += magnitude(v - h4);
        e[4] += magnitude(v + h1);
        e[5] += magnitude(v + h2);
        e[6] += magnitude(v + h3);
        e[7] += magnitude(v + h4);
        e[8] += magnitude(v);
        e[9] += magnitude(v - cross);
        e[10] += magnitude(v + cross);
        e[11] += magnitude(v);
    }
}

#ifdef SARVENITH_AUDIO_AVX2

// Sixteen places at a time in 16-bit lanes where the processor has AVX2 (a period in two
// groups): a term is at most 8 * 128 + 255, so a lane adds up to 2 * 1279 at most, and the two
// halves of a sum to 5116. The lanes past `to` are cleared before they count.
// The four 32-bit totals of four 16-bit lane sums.
__attribute__((target("avx2"))) inline __m128i totals(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ones = _mm_set1_epi16(1);
    a = _mm_madd_epi16(a, ones);
    b = _mm_madd_epi16(b, ones);
    c = _mm_madd_epi16(c, ones);
    d = _mm_madd_epi16(d, ones);
    __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

__attribute__((target("avx2"))) inline void add_totals(uint32_t* e, __m128i t) {
    __m128i* p = reinterpret_cast<__m128i*>(e);
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), t));
}

__attribute__((target("avx2"))) inline __m256i wide_magnitude(__m256i v) {
    return _mm256_abs_epi16(v);
}

__attribute__((target("avx2"))) inline __m256i wide_lanes(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// A 16-lane sum folded to the 8 lanes of its halves' sum (a lane stays below 2 * 5116).
__attribute__((target("avx2"))) inline __m128i fold_halves(__m256i v) {
    return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) void add_error_sums_avx2(const ChannelRun& s, uint32_t from,
                                                         uint32_t to, AudioChannel* c) {
    __m256i down1, down2, down3, down4, up1, up2, up3, up4, none, w5_down, w5_up;
    down1 = down2 = down3 = down4 = up1 = up2 = up3 = up4 = none = w5_down = w5_up =
        _mm256_setzero_si256();
    constexpr uint32_t kWide = 16;
    for (uint32_t i = from; i < to; i += kWide) {
        const int16_t* d = s.values + kDelta + i;
        __m256i d1 = wide_lanes(d + 3), d2 = wide_lanes(d + 2);
        __m256i d3 = wide_lanes(d + 1), d4 = wide_lanes(d);
        __m256i h1 = d1, h2 = _mm256_sub_epi16(d1, d2);
        __m256i h3 = _mm256_sub_epi16(d2, d3), h4 = _mm256_sub_epi16(d3, d4);
        __m256i v = _mm256_srai_epi16(_mm256_slli_epi16(wide_lanes(s.values + kSymbol + i), 8), 5);
        __m256i cross = wide_lanes(s.values + kCross + i);
        if (to - i < kWide) {
            static const int16_t kMask[2 * kWide] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, 0,  0,  0,  0,  0,  0,
                                                     0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
            __m256i keep = wide_lanes(kMask + kWide - (to - i));
            h1 = _mm256_and_si256(h1, keep);
            h2 = _mm256_and_si256(h2, keep);
            h3 = _mm256_and_si256(h3, keep);
            h4 = _mm256_and_si256(h4, keep);
            v = _mm256_and_si256(v, keep);
            cross = _mm256_and_si256(cross, keep);
        }
        down1 = _mm256_add_epi16(down1, wide_magnitude(_mm256_sub_epi16(v, h1)));
        down2 = _mm256_add_epi16(down2, wide_magnitude(_mm256_sub_epi16(v, h2)));
        down3 = _mm256_add_epi16(down3, wide_magnitude(_mm256_sub_epi16(v, h3)));
        down4 = _mm256_add_epi16(down4, wide_magnitude(_mm256_sub_epi16(v, h4)));
        up1 = _mm256_add_epi16(up1, wide_magnitude(_mm256_add_epi16(v, h1)));
        up2 = _mm256_add_epi16(up2, wide_magnitude(_mm256_add_epi16(v, h2)));
        up3 = _mm256_add_epi16(up3, wide_magnitude(_mm256_add_epi16(v, h3)));
        up4 = _mm256_add_epi16(up4, wide_magnitude(_mm256_add_epi16(v, h4)));
        none = _mm256_add_epi16(none, wide_magnitude(v));
        w5_down = _mm256_add_epi16(w5_down, wide_magnitude(_mm256_sub_epi16(v, cross)));
        w5_up = _mm256_add_epi16(w5_up, wide_magnitude(_mm256_add_epi16(v, cross)));
    }
    add_totals(c->errors, totals(fold_halves(down1), fold_halves(down2), fold_halves(down3),
                                 fold_halves(down4)));
    add_totals(c->errors + 4,
               totals(fold_halves(up1), fold_halves(up2), fold_halves(up3), fold_halves(up4)));
    __m128i n = fold_halves(none);
    add_totals(c->errors + 8, totals(n, fold_halves(w5_down), fold_halves(w5_up), n));
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

// A place or two (where a run stops mid-period) go one at a time, and everything without AVX2.
void add_error_sums(const ChannelRun& s, uint32_t from, uint32_t to, AudioChannel* c) {
    if (to < from + 3) {
        add_error_sums_scalar(s, from, to, c);
        return;
    }
#ifdef SARVENITH_AUDIO_AVX2
    if (has_avx2()) {
        add_error_sums_avx2(s, from, to, c);
        return;
    }
#endif
    add_error_sums_scalar(s, from, to, c);
}

// The run's view of a channel from its state: its place in the period and the four
// differences before it, rebuilt from the shifted history (history[0] = d2,
// history[1] = d2 - d3, history[2] = d3 - d4).
void start_channel(ChannelRun* s, const AudioChannel& c) {
    std::memset(s, 0, sizeof *s);
    set_weights(s, c);
    s->place = c.bytes_done % kPeriod;
    s->summed = s->place;
    s->last = uint8_t(c.prev_value);
    int16_t* d = s->values + kDelta + s->place;
    d[3] = int16_t(c.prev_delta);
    d[2] = int16_t(c.history[0]);
    d[1] = int16_t(d[2] - c.history[1]);
    d[0] = int16_t(d[1] - c.history[2]);
}

// The channel's state after the run: the error sums of the places not added yet, the shifted
// history and difference of its last byte, and that byte's whole value, predicted - symbol,
// where predicted = (byte + symbol) mod 256.
void finish_channel(const ChannelRun& s, AudioChannel* c) {
    if (s.bytes == 0)
        return;
    add_error_sums(s, s.summed, s.place, c);
    c->bytes_done += s.bytes;
    uint32_t last = (s.place + kPeriod - 1) % kPeriod;
    const int16_t* d = s.values + kDelta + last;
    c->history[0] = d[3];
    c->history[1] = d[3] - d[2];
    c->history[2] = d[2] - d[1];
    c->history[3] = d[1] - d[0];
    c->prev_delta = d[4];
    int32_t symbol = s.values[kSymbol + last];
    c->prev_value = int32_t((s.last + uint32_t(symbol)) & 0xFF) - symbol;
}

// After the 32nd byte of the channel's period: its sums complete, the weights adapt, and the
// period starts again with the last four differences in front.
void end_period(ChannelRun* s, AudioChannel* c) {
    add_error_sums(*s, s->summed, kPeriod, c);
    audio_adapt_weights(c);
    set_weights(s, *c);
    std::memcpy(s->values + kDelta, s->values + kDelta + kPeriod, kHistory * sizeof(int16_t));
    s->place = 0;
    s->summed = 0;
}

// The four differences a byte predicts from, packed as 16-bit lanes: d4 in the lowest, d1 in
// the highest, as they lie in memory. The rotations keep them in registers: a load of eight
// bytes just written as four separate stores would wait for the stores to reach the cache.
inline uint64_t load_history(const int16_t* d) {
    uint64_t h;
    std::memcpy(&h, d, sizeof h);
    return h;
}

inline uint64_t push_history(uint64_t h, int32_t delta) {
    return (h >> 16) | uint64_t(uint16_t(delta)) << 48;
}

// a1 d1 + a2 d2 + a3 d3 + a4 d4.
inline int32_t history_sum(const Weights& s, uint64_t h) {
#if defined(__SSE2__) && defined(__x86_64__)
    __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(s.lanes));
    __m128i p = _mm_madd_epi16(w, _mm_cvtsi64_si128(int64_t(h)));
    return _mm_cvtsi128_si32(_mm_add_epi32(p, _mm_srli_epi64(p, 32)));
#else
    return s.a1 * int16_t(h >> 48) + s.a2 * int16_t(h >> 32) + s.a3 * int16_t(h >> 16) +
           s.a4 * int16_t(h);
#endif
}

// One byte of slot s, h its four differences and d where they lie: the byte's difference,
// recorded with the cross difference and the symbol. Bits 3 to 10 of
// sum + w5 cross - 8 symbol, sign-extended, are the difference: the shift left by 21 puts them
// at the top, where the multiplication by w5 << 21 adds in place.
inline int32_t predict_byte(const Weights& s, uint64_t h, int16_t* d, int32_t cross,
                            uint32_t symbol) {
    int32_t sum = history_sum(s, h);
    uint32_t z = (uint32_t(sum - int32_t(symbol * 8)) << 21) + s.w5_shifted * uint32_t(cross);
    d[kCross] = int16_t(cross);
    d[kSymbol] = int16_t(symbol);
    int32_t delta = int32_t(z) >> 24;
    d[kHistory] = int16_t(delta);
    return delta;
}

// A code is at most 15 bits and a reload of the bit buffer gives at least 57: the rotations
// make sure of two codes' bits at a time.
constexpr uint32_t kMaxCodeBits = 15;
constexpr uint32_t kCodesPerCheck = 2;

inline uint64_t bits_at(const uint8_t* in, uint32_t cursor) {
    return load_be64(in + (cursor >> 3)) << (cursor & 7);
}

// One symbol from the top of the bit buffer; the caller has made sure of 15 bits.
inline uint32_t take_symbol(const DecodeTable* t, uint64_t* bits, uint32_t* cursor) {
    uint32_t entry = decode_top(t, *bits);
    *bits <<= (entry & 63);
    *cursor += entry & 0xFF;
    return entry >> 16;
}

// The state of a run: the channels (a rotation starts with channel 0), their tables, states
// and pair tables, and the cross difference.
struct Run {
    ChannelRun slots[kMaxChannels];
    AudioChannel* states[kMaxChannels];
    const DecodeTable* tables[kMaxChannels];
    const AudioPairTables* pairs;
    int32_t cross;
};

// count whole rotations of the C slots, each symbol decoded and its byte predicted in the same
// pass, so that the table walk of one rotation and the predictors' chain of the one before run
// side by side. The caller has made sure that no slot ends its period before the last rotation
// and that even codes of 15 bits keep the cursor below the input's limit. A rotation with a
// table code is left undone, its input untouched. Returns the rotations done.
template <int C>
uint32_t decode_rotations(Run* run, BitInput* input, uint8_t* out, uint32_t count) {
    const uint8_t* const in = input->in;
    uint32_t cursor = input->cursor;
    int16_t* d[C];
    uint64_t h[C];
    uint32_t last[C];
    // The weights stay the same within the rotations: kept out of memory that the byte stores
    // might change.
    Weights w[C];
    for (int j = 0; j < C; ++j) {
        w[j] = run->slots[j].w;
        d[j] = run->slots[j].values + kDelta + run->slots[j].place;
        h[j] = load_history(d[j]);
        last[j] = run->slots[j].last;
    }
    int32_t cross = run->cross;
    uint64_t bits = input->bits;
    uint32_t bit_count = input->bit_count;
    uint32_t r = 0;
    for (; r < count; ++r) {
        uint32_t start = cursor;
        uint32_t symbols[C];
        uint32_t any = 0;
        if constexpr (C % 2 == 0) {
            // Channels 2k and 2k + 1 from one lookup when their codes fit the table and neither
            // is the table code.
#pragma GCC unroll 2
            for (int j = 0; j < C; j += 2) {
                if (bit_count < 2 * kMaxCodeBits) {
                    bits = bits_at(in, cursor);
                    bit_count = 64 - (cursor & 7);
                }
                const uint32_t index =
                    (uint32_t(j / 2) << kPairBits) + uint32_t(bits >> (64 - pair_bits(C)));
                const uint32_t length = run->pairs->length[index];
                if (length != 0) {
                    uint32_t pair = run->pairs->symbols[index];
                    bits <<= length;
                    bit_count -= length;
                    cursor += length;
                    symbols[j] = pair & 0xFF;
                    symbols[j + 1] = pair >> 8;
                    continue;
                }
                for (int k = j; k < j + 2; ++k) {
                    uint32_t entry = decode_top(run->tables[k], bits);
                    bits <<= (entry & 63);
                    bit_count -= entry & 0xFF;
                    cursor += entry & 0xFF;
                    symbols[k] = entry >> 16;
                    any |= entry;
                }
            }
        } else {
#pragma GCC unroll 4
            for (int j = 0; j < C; ++j) {
                if (j % kCodesPerCheck == 0 && bit_count < kCodesPerCheck * kMaxCodeBits) {
                    bits = bits_at(in, cursor);
                    bit_count = 64 - (cursor & 7);
                }
                uint32_t entry = decode_top(run->tables[j], bits);
                bits <<= (entry & 63);
                bit_count -= entry & 0xFF;
                cursor += entry & 0xFF;
                symbols[j] = entry >> 16;
                any |= entry;
            }
        }
        if (any & (kAudioSymbolNewTables << 16)) {
            cursor = start;
            bits = bits_at(in, cursor);
            bit_count = 64 - (cursor & 7);
            break;
        }
#pragma GCC unroll 4
        for (int j = 0; j < C; ++j) {
            cross = predict_byte(w[j], h[j], d[j], cross, symbols[j]);
            h[j] = push_history(h[j], cross);
            last[j] += uint32_t(cross);
            out[j] = uint8_t(last[j]);
            d[j]++;
        }
        out += C;
    }
    for (int j = 0; j < C; ++j) {
        run->slots[j].last = last[j];
        run->slots[j].place += r;
        run->slots[j].bytes += r;
    }
    run->cross = cross;
    input->cursor = cursor;
    input->bits = bits;
    input->bit_count = bit_count;
    return r;
}

using RotationsFn = uint32_t (*)(Run*, BitInput*, uint8_t*, uint32_t);
constexpr RotationsFn kRotationFns[kMaxChannels] = {decode_rotations<1>, decode_rotations<2>,
                                                    decode_rotations<3>, decode_rotations<4>};

}  // namespace

void build_audio_pairs(Unpack20* u) {
    static_assert(kQuickBits < 16 && kPairBits > kQuickBits);
    if (u->channels % 2 != 0)
        return;
    const uint32_t bits = pair_bits(u->channels);
    const uint32_t size = 1u << bits;
    const uint32_t drop = bits - kQuickBits;
    for (int k = 0; k < u->channels / 2; ++k) {
        const DecodeTable& a = u->audio_tables[2 * k];
        const DecodeTable& b = u->audio_tables[2 * k + 1];
        const uint32_t base = uint32_t(k) << kPairBits;
        // By the first code: its entries are its length and symbol plus what the second code
        // adds, which depends on the first code's length only: made once per length (row l:
        // 2^(bits - l) entries, at 2^(bits - l) in rows, apart from every other
        // length's). A table code is left to the one-symbol lookups, which look out for it;
        // so are the codes the quick tables do not hold.
        uint32_t rows[1u << kPairBitsTwoChannels];
        uint32_t rows_made = 0;  // bit l: row l is made
        for (uint32_t p = 0; p < size;) {
            const uint32_t first = a.quick[p >> drop];
            const uint32_t length = first & 0xFF;
            const uint32_t run = length == 0 ? 1u << drop : size >> length;
            uint8_t* const to_length = u->audio_pairs.length + base + p;
            uint16_t* const to_symbols = u->audio_pairs.symbols + base + p;
            p += run;
            if (length == 0 || length >= bits || (first >> 16) == uint32_t(kAudioSymbolNewTables)) {
                std::memset(to_length, 0, run);
                std::memset(to_symbols, 0, run * sizeof *to_symbols);
                continue;
            }
            uint32_t* const row = rows + run;
            if (!(rows_made & 1u << length)) {
                // Every entry the same steps, the tests joined without branches: which codes
                // fit varies from entry to entry.
                for (uint32_t j = 0; j < run; ++j) {
                    uint32_t second = b.quick[((j << length) & (size - 1)) >> drop];
                    bool fits = (second != 0) & ((second & 0xFF) + length <= bits) &
                                ((second >> 16) != uint32_t(kAudioSymbolNewTables));
                    row[j] = fits ? (second & 0xFF) | (second >> 16) << 8 : 0;
                }
                rows_made |= 1u << length;
            }
            // row[j]: the second code's length | its symbol << 8, or 0 where it does not fit.
            const uint32_t first_symbol = first >> 16;
            for (uint32_t j = 0; j < run; ++j) {
                const bool fits = row[j] != 0;
                to_length[j] = uint8_t(fits ? (row[j] & 0xFF) + length : 0);
                to_symbols[j] = uint16_t(fits ? first_symbol | (row[j] & 0xFF00) : 0);
            }
        }
    }
}

namespace {

// Any channel count and any places of the channels in their periods: the channels' records by
// place, the rotations of decode_rotations, and one byte at a time around them.
uint32_t general_run(Unpack20* u, uint8_t* out, uint32_t max_bytes, uint32_t bit_limit,
                     BitInput* input, bool* table_code) {
    const uint32_t channels = uint32_t(u->channels);
    Run run;
    for (uint32_t j = 0; j < channels; ++j) {
        run.states[j] = &u->audio.channels[j];
        run.tables[j] = &u->audio_tables[j];
        start_channel(&run.slots[j], *run.states[j]);
    }
    run.pairs = &u->audio_pairs;
    run.cross = u->audio.cross_delta;
    const RotationsFn rotations = kRotationFns[channels - 1];
    uint32_t produced = 0;
    uint32_t j = uint32_t(u->current_channel);  // the channel of the next byte
    *table_code = false;
    while (produced < max_bytes) {
        if (j == 0) {
            // Whole rotations up to the first period end, the end of the run or the input's
            // limit.
            uint32_t count = (max_bytes - produced) / channels;
            uint32_t cursor = input->cursor;
            uint32_t reach =
                bit_limit > cursor ? (bit_limit - cursor - 1) / (kMaxCodeBits * channels) : 0;
            if (reach < count)
                count = reach;
            for (uint32_t k = 0; k < channels; ++k) {
                if (kPeriod - run.slots[k].place < count)
                    count = kPeriod - run.slots[k].place;
            }
            if (count > 0) {
                uint32_t done = rotations(&run, input, out + produced, count);
                produced += done * channels;
                for (uint32_t k = 0; k < channels; ++k) {
                    if (run.slots[k].place == kPeriod)
                        end_period(&run.slots[k], run.states[k]);
                }
                if (done == count)
                    continue;
            }
        }
        // One byte at a time, as the rest of a run goes: a table code ends it, and so does the
        // input's limit.
        uint64_t bits = bits_at(input->in, input->cursor);
        uint32_t symbol = take_symbol(run.tables[j], &bits, &input->cursor);
        input->bit_count = 0;  // the rotations reload the bit buffer at the new cursor
        if (symbol == kAudioSymbolNewTables) {
            *table_code = true;
            break;
        }
        ChannelRun& s = run.slots[j];
        int16_t* d = s.values + kDelta + s.place;
        run.cross = predict_byte(s.w, load_history(d), d, run.cross, symbol);
        s.last += uint32_t(run.cross);
        out[produced++] = uint8_t(s.last);
        s.bytes++;
        if (++s.place == kPeriod)
            end_period(&s, run.states[j]);
        if (++j == channels)
            j = 0;
        if (input->cursor >= bit_limit)
            break;
    }
    for (uint32_t k = 0; k < channels; ++k)
        finish_channel(run.slots[k], run.states[k]);
    input->bits = bits_at(input->in, input->cursor);
    input->bit_count = 64 - (input->cursor & 7);
    u->current_channel = int(j);
    u->audio.cross_delta = run.cross;
    return produced;
}

// The careful run: a symbol at a time from the channel's own table, the byte from the
// predictor the encoder uses (audio_decode_byte). The fast runs must give what it gives.
uint32_t careful_run(Unpack20* u, uint8_t* out, uint32_t max_bytes, uint32_t bit_limit,
                     BitInput* input, bool* table_code) {
    uint32_t produced = 0;
    int j = u->current_channel;
    int32_t cross = u->audio.cross_delta;
    while (produced < max_bytes) {
        uint64_t bits = bits_at(input->in, input->cursor);
        uint32_t symbol = take_symbol(&u->audio_tables[j], &bits, &input->cursor);
        if (symbol == kAudioSymbolNewTables) {
            *table_code = true;
            break;
        }
        out[produced++] = audio_decode_byte(&u->audio.channels[j], cross, symbol);
        if (++j == u->channels)
            j = 0;
        if (input->cursor >= bit_limit)
            break;
    }
    input->bits = bits_at(input->in, input->cursor);
    input->bit_count = 64 - (input->cursor & 7);
    u->current_channel = j;
    u->audio.cross_delta = cross;
    return produced;
}

}  // namespace

uint32_t audio_run(Unpack20* u, uint8_t* out, uint32_t max_bytes, uint32_t bit_limit,
                   BitInput* input, bool* table_code) {
    *table_code = false;
    if (u->careful)
        return careful_run(u, out, max_bytes, bit_limit, input, table_code);
    const uint32_t channels = uint32_t(u->channels);
    uint32_t produced = 0;
    for (;;) {
        if (audio_fast_ready(u)) {
            uint32_t rotations = (max_bytes - produced) / channels;
            produced +=
                channels * audio_fast_rotations(u, out + produced, rotations, bit_limit, input);
        }
        if (produced == max_bytes)
            break;
        // The general run takes what the fast rotations leave: the rotation with a table code,
        // the bytes up to the input's limit, and the rest of a run they cannot take. Where they
        // could go on after the end of a rotation (the channels in step, but the next byte not
        // channel 0's, or the cross difference from another channel count), it stops there.
        uint32_t bytes = max_bytes - produced;
        bool in_step = audio_fast_in_step(u);
        if (in_step) {
            uint32_t to_rotation_end = channels - uint32_t(u->current_channel);
            if (to_rotation_end < bytes)
                bytes = to_rotation_end;
        }
        produced += general_run(u, out + produced, bytes, bit_limit, input, table_code);
        if (*table_code || produced == max_bytes || input->cursor >= bit_limit || !in_step)
            break;
    }
    return produced;
}
