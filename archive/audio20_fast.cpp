#include "archive/audio20_fast.h"

#include <cstddef>
#include <cstring>

#include "archive/audio20.h"

// The fast rotations exist where the compiler can build them for AVX2 and BMI2 (x86-64 with
// gcc or clang) and run where the processor has both; elsewhere the general run takes them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SARVENITH_AUDIO_FAST 1
#define SARVENITH_AVX2 __attribute__((target("avx2,bmi2")))
#endif

#ifdef SARVENITH_AUDIO_FAST
namespace {

constexpr uint32_t kPeriod = 32;  // bytes of a channel between weight adaptations
constexpr uint32_t kHistory = 4;  // differences a prediction uses
constexpr uint32_t kMaxChannelsFast = 4;
constexpr uint32_t kChunk = 16;  // bytes of the record whose error terms are added at a time

// The record of a period: the differences and symbols of its bytes in stream order, byte j of
// the rotation at place i at C (kHistory + i) + j, behind the last kHistory rotations' (the
// four differences the period's first bytes predict from). A chunk starting at the byte of
// place i reads 16 bytes at C (kHistory + i) and at up to 4 C before it (the differences),
// so the last one read is at most C (kHistory + kPeriod - 1) + 15 = 155 for C = 4.
constexpr uint32_t kRecordBytes = kMaxChannelsFast * (kHistory + kPeriod) + kChunk;
constexpr uint32_t kSymbols = kRecordBytes;  // where the symbols start in the record

// The prediction in 64-bit arithmetic. With the channel's last four differences d1 (newest) to
// d4 and a1 = w1 + w2, a2 = w3 - w2, a3 = w4 - w3, a4 = -w4 (audio20_run.cpp says why), the
// sum a1 d1 + a2 d2 + a3 d3 + a4 d4 is the coefficient of x^3 in the product of the
// polynomials d1 + d2 x + d3 x^2 + d4 x^3 and a4 + a3 x + a2 x^2 + a1 x^3 at x = 2^16: the
// product of the two numbers T and W taken as signed sums (not as packed lanes) modulo 2^64.
// Its lower terms L = d1 a4 + (d1 a3 + d2 a4) 2^16 + (d1 a2 + d2 a3 + d3 a4) 2^32 stay within
// |L| < 3 * 34 * 128 * 2^32 + 2^30 < 2^46 (|a| <= 34, |d| <= 128), so with the product shifted
// left by 5 (W5 = W << 5) and kBias = 2^52 added, the bits from 53 up hold exactly
// (sum - 8 symbol + w5 cross) mod 2^11 once the symbol is taken off at bit 56 and w5 cross
// added at bit 53 (K = w5 << 53). Bits 3 to 10 of that, sign-extended, are the byte's
// difference: the top byte, shifted down arithmetically.
constexpr uint64_t kBias = uint64_t(1) << 52;
constexpr int kSymbolShift = 56;
constexpr int kWeight5Shift = 53;
constexpr int kWeightsShift = 5;

// A channel's weights as the fast prediction uses them.
struct FastWeights {
    uint64_t w;      // W5
    uint64_t cross;  // K
};

FastWeights fast_weights(const AudioChannel& c) {
    const int32_t* w = c.weights;
    int64_t a1 = w[0] + w[1], a2 = w[2] - w[1], a3 = w[3] - w[2], a4 = -w[3];
    uint64_t packed =
        uint64_t(a4) + (uint64_t(a3) << 16) + (uint64_t(a2) << 32) + (uint64_t(a1) << 48);
    return {packed << kWeightsShift, uint64_t(int64_t(w[4])) << kWeight5Shift};
}

// The differences d1 to d4 as the polynomial T, d1 lowest: a new difference d enters as
// T 2^16 + d (d4 leaves at the top).
inline uint64_t push_difference(uint64_t t, int64_t d) {
    return (t << 16) + uint64_t(d);
}

// The eleven error sums of the channels, 16 lanes by place in a chunk (lane l is channel
// l mod C), in the order of AudioChannel::errors. A term is at most 8 * 128 + 255 = 1279 and a
// channel's sum over a period at most 32 * 1279 = 40928: 16 unsigned bits hold the lanes and any
// sum of one channel's lanes.
struct ChunkSums {
    __m256i lanes[11];
};

SARVENITH_AVX2 inline __m256i widen(const int8_t* p) {
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

SARVENITH_AVX2 inline void add_magnitude(__m256i& sum, __m256i v) {
    sum = _mm256_add_epi16(sum, _mm256_abs_epi16(v));
}

// Adds the error terms of the `valid` bytes (a multiple of C, at most 16) from position at of
// the record: a byte's symbol, its own channel's four differences before it (C, 2C, 3C and 4C
// back) and the cross difference (the byte just before it).
template <int C>
[[gnu::always_inline]] SARVENITH_AVX2 inline void add_chunk(ChunkSums& s, const int8_t* record,
                                                            uint32_t at, uint32_t valid) {
    __m256i v = _mm256_slli_epi16(widen(record + kSymbols + at), 3);
    __m256i d1 = widen(record + at - C), d2 = widen(record + at - 2 * C);
    __m256i d3 = widen(record + at - 3 * C), d4 = widen(record + at - 4 * C);
    __m256i cross = widen(record + at - 1);
    __m256i h1 = d1, h2 = _mm256_sub_epi16(d1, d2);
    __m256i h3 = _mm256_sub_epi16(d2, d3), h4 = _mm256_sub_epi16(d3, d4);
    if (valid < kChunk) {
        const __m256i index =
            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        __m256i keep = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(valid)), index);
        v = _mm256_and_si256(v, keep);
        h1 = _mm256_and_si256(h1, keep);
        h2 = _mm256_and_si256(h2, keep);
        h3 = _mm256_and_si256(h3, keep);
        h4 = _mm256_and_si256(h4, keep);
        cross = _mm256_and_si256(cross, keep);
    }
    add_magnitude(s.lanes[0], _mm256_sub_epi16(v, h1));
    add_magnitude(s.lanes[1], _mm256_sub_epi16(v, h2));
    add_magnitude(s.lanes[2], _mm256_sub_epi16(v, h3));
    add_magnitude(s.lanes[3], _mm256_sub_epi16(v, h4));
    add_magnitude(s.lanes[4], _mm256_add_epi16(v, h1));
    add_magnitude(s.lanes[5], _mm256_add_epi16(v, h2));
    add_magnitude(s.lanes[6], _mm256_add_epi16(v, h3));
    add_magnitude(s.lanes[7], _mm256_add_epi16(v, h4));
    add_magnitude(s.lanes[8], v);
    add_magnitude(s.lanes[9], _mm256_sub_epi16(v, cross));
    add_magnitude(s.lanes[10], _mm256_add_epi16(v, cross));
}

// One sum's lanes added up by channel: channel j in word j (j < C).
template <int C>
SARVENITH_AVX2 inline __m128i channel_totals(__m256i lanes) {
    __m128i x = _mm_add_epi16(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    x = _mm_add_epi16(x, _mm_srli_si128(x, 8));
    if constexpr (C == 2)
        x = _mm_add_epi16(x, _mm_srli_si128(x, 4));
    return _mm_cvtepu16_epi32(x);
}

SARVENITH_AVX2 inline uint32_t word(__m128i v, int j) {
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), v);
    return w[j];
}

// A run's record, sums and weights, and where its bytes go.
template <int C>
struct FastRun {
    static constexpr uint32_t kChunkRotations = kChunk / C;
    // The differences, then (kSymbols on) the symbols: one array, so that the rotations reach
    // both from one pointer.
    alignas(32) int8_t record[2 * kRecordBytes];
    ChunkSums sums;
    FastWeights weights[C];
    uint8_t* out;               // the run's first byte
    std::ptrdiff_t out_place0;  // the byte of channel 0 at place 0 of the period, from out
    __m128i carry;              // each channel's last output byte, at its lanes of a rotation
};

// The output bytes of a chunk from its differences: each channel's running sum from its last
// byte, modulo 256, the sums taken over lanes C apart by shifts of C, 2C and so on.
template <int C>
[[gnu::always_inline]] SARVENITH_AVX2 inline void write_output(FastRun<C>& f, uint32_t at,
                                                               uint8_t* out, uint32_t valid) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.record + at));
    if (valid < kChunk) {
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        x = _mm_and_si128(x, _mm_cmpgt_epi8(_mm_set1_epi8(int8_t(valid)), index));
    }
    if constexpr (C == 2)
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, f.carry);
    if (valid == kChunk) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
        if constexpr (C == 2)
            f.carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
        else
            f.carry = _mm_shuffle_epi32(x, 0xFF);
        return;
    }
    alignas(16) uint8_t bytes[kChunk];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
    std::memcpy(out, bytes, valid);
    uint8_t last[kChunk];
    for (uint32_t i = 0; i < kChunk; ++i)
        last[i] = bytes[valid - C + i % C];
    f.carry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
}

// Adds places [summed, to) of the period to the sums s and writes their output, a chunk at a
// time (s a local of the caller's, so that the sums stay in registers from chunk to chunk).
template <int C>
SARVENITH_AVX2 inline void add_places(FastRun<C>& f, ChunkSums& s, uint32_t summed, uint32_t to) {
    while (summed < to) {
        uint32_t n = to - summed;
        if (n > FastRun<C>::kChunkRotations)
            n = FastRun<C>::kChunkRotations;
        uint32_t at = C * (kHistory + summed);
        add_chunk<C>(s, f.record, at, C * n);
        write_output(f, at, f.out + f.out_place0 + C * summed, C * n);
        summed += n;
    }
}

// Adds a whole period's error terms to the sums s and writes its output, in two passes over
// its chunks so that each pass's sums stay in registers (the eleven together with a chunk's
// inputs pass the sixteen vector registers): first the steps of weights 1 to 4, from the
// channel's differences, then no change and weight 5's steps, from the symbol and the cross
// difference alone.
template <int C>
SARVENITH_AVX2 inline void add_period(FastRun<C>& f, ChunkSums& s) {
    constexpr uint32_t kChunks = C * kPeriod / kChunk;
    __m256i down1 = s.lanes[0], down2 = s.lanes[1], down3 = s.lanes[2], down4 = s.lanes[3];
    __m256i up1 = s.lanes[4], up2 = s.lanes[5], up3 = s.lanes[6], up4 = s.lanes[7];
    for (uint32_t k = 0; k < kChunks; ++k) {
        const int8_t* at = f.record + C * kHistory + kChunk * k;
        const __m256i v = _mm256_slli_epi16(widen(at + kSymbols), 3);
        const __m256i d1 = widen(at - C), d2 = widen(at - 2 * C);
        add_magnitude(down1, _mm256_sub_epi16(v, d1));
        add_magnitude(up1, _mm256_add_epi16(v, d1));
        const __m256i h2 = _mm256_sub_epi16(d1, d2);
        add_magnitude(down2, _mm256_sub_epi16(v, h2));
        add_magnitude(up2, _mm256_add_epi16(v, h2));
        const __m256i d3 = widen(at - 3 * C);
        const __m256i h3 = _mm256_sub_epi16(d2, d3);
        add_magnitude(down3, _mm256_sub_epi16(v, h3));
        add_magnitude(up3, _mm256_add_epi16(v, h3));
        const __m256i h4 = _mm256_sub_epi16(d3, widen(at - 4 * C));
        add_magnitude(down4, _mm256_sub_epi16(v, h4));
        add_magnitude(up4, _mm256_add_epi16(v, h4));
    }
    s.lanes[0] = down1, s.lanes[1] = down2, s.lanes[2] = down3, s.lanes[3] = down4;
    s.lanes[4] = up1, s.lanes[5] = up2, s.lanes[6] = up3, s.lanes[7] = up4;
    __m256i same = s.lanes[8], down5 = s.lanes[9], up5 = s.lanes[10];
    for (uint32_t k = 0; k < kChunks; ++k) {
        const uint32_t at = C * kHistory + kChunk * k;
        const __m256i v = _mm256_slli_epi16(widen(f.record + at + kSymbols), 3);
        const __m256i cross = widen(f.record + at - 1);
        add_magnitude(same, v);
        add_magnitude(down5, _mm256_sub_epi16(v, cross));
        add_magnitude(up5, _mm256_add_epi16(v, cross));
        write_output(f, at, f.out + f.out_place0 + kChunk * k, kChunk);
    }
    s.lanes[8] = same, s.lanes[9] = down5, s.lanes[10] = up5;
}

// The end of a period for every channel at once: the candidate with the smallest sum wins
// (ties to the lower number, as audio_adapt_weights), keyed as sum << 4 | number. The sums
// start again from zero, each cleared as it is read (a separate clearing of the 352 bytes
// becomes a rep stos, slow to start, on the way to the next period's first prediction).
template <int C>
SARVENITH_AVX2 inline void adapt_all(FastRun<C>& f, ChunkSums& s, AudioChannel* channels) {
    // The candidate number of each sum of AudioChannel::errors (the inverse of its lane table).
    static constexpr int kNumber[11] = {1, 3, 5, 7, 2, 4, 6, 8, 0, 9, 10};
    __m128i best = _mm_set1_epi32(-1);
    for (int m = 0; m < 11; ++m) {
        __m128i key = _mm_or_si128(_mm_slli_epi32(channel_totals<C>(s.lanes[m]), 4),
                                   _mm_set1_epi32(kNumber[m]));
        s.lanes[m] = _mm256_setzero_si256();
        best = _mm_min_epu32(best, key);
    }
    // The winners vary from channel to channel and period to period: the step is taken
    // without a branch (number 0 changes weight 1 by nothing).
    for (int j = 0; j < C; ++j) {
        uint32_t n = word(best, j) & 15;
        int32_t& w = channels[j].weights[n == 0 ? 0 : (n - 1) / 2];
        bool down = n % 2 == 1;
        bool moves = n != 0 && (down ? w >= -16 : w < 16);
        w += moves ? (down ? -1 : 1) : 0;
        f.weights[j] = fast_weights(channels[j]);
    }
}

// At the period's end, out of the rotations' loop (whose state then stays in registers): the
// period's error terms added and its bytes written, the weights adapted, and the record's last
// differences moved to its front for the next period. The sums are worked on where they lie
// (a copy of them would be a rep movs).
template <int C>
[[gnu::noinline]] SARVENITH_AVX2 void end_period(FastRun<C>& f, uint32_t summed,
                                                 AudioChannel* channels) {
    if (summed == 0)
        add_period(f, f.sums);
    else
        add_places(f, f.sums, summed, kPeriod);
    adapt_all(f, f.sums, channels);
    std::memcpy(f.record, f.record + C * kPeriod, C * kHistory);
    f.out_place0 += C * kPeriod;
}

// The run's view of the channels at place `place`: the four differences before it in the
// record and as T, the weights, the last bytes and the sums so far.
template <int C>
SARVENITH_AVX2 inline void start_run(FastRun<C>& f, const AudioChannel* channels, uint32_t place,
                                     uint8_t* out, uint64_t* t) {
    std::memset(f.record, 0, sizeof f.record);
    f.out = out;
    f.out_place0 = -std::ptrdiff_t(C * place);
    // The sums so far go into the lanes, channel j's in lane j: they are below a period's most.
    alignas(32) uint16_t sums[11][kChunk] = {};
    alignas(16) uint8_t carry[kChunk];
    for (int j = 0; j < C; ++j) {
        const AudioChannel& c = channels[j];
        int32_t d[kHistory + 1];  // d[r]: the difference r bytes of the channel back
        d[1] = c.prev_delta;
        d[2] = c.history[0];
        d[3] = d[2] - c.history[1];
        d[4] = d[3] - c.history[2];
        t[j] = 0;
        for (uint32_t r = kHistory; r >= 1; --r) {
            f.record[C * (kHistory + place - r) + j] = int8_t(d[r]);
            t[j] = push_difference(t[j], d[r]);
        }
        f.weights[j] = fast_weights(c);
        for (uint32_t i = j; i < kChunk; i += C)
            carry[i] = uint8_t(c.prev_value);
        for (int m = 0; m < 11; ++m)
            sums[m][j] = uint16_t(c.errors[m]);
    }
    f.carry = _mm_load_si128(reinterpret_cast<const __m128i*>(carry));
    for (int m = 0; m < 11; ++m)
        f.sums.lanes[m] = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums[m]));
}

// The channels' states after `rotations` rotations ending before place `place`: the shifted
// history of each one's last byte and that byte's whole value, predicted - symbol, where
// predicted = (byte + symbol) mod 256.
template <int C>
SARVENITH_AVX2 inline void finish_run(FastRun<C>& f, AudioChannel* channels, uint32_t rotations,
                                      uint32_t place) {
    // After a period end the record's front is a copy; its last period still lies behind it.
    uint32_t end = place == 0 ? kPeriod : place;
    __m128i totals[12];
    for (int m = 0; m < 11; ++m)
        totals[m] = channel_totals<C>(f.sums.lanes[m]);
    // The spare lane adds up what no change does.
    totals[11] = totals[8];
    for (int j = 0; j < C; ++j) {
        AudioChannel& c = channels[j];
        for (int m = 0; m < 12; ++m)
            c.errors[m] = word(totals[m], j);
        const int8_t* d = f.record + C * (kHistory + end - 1) + j;  // the last byte's difference
        c.history[0] = d[-C];
        c.history[1] = d[-C] - d[-2 * C];
        c.history[2] = d[-2 * C] - d[-3 * C];
        c.history[3] = d[-3 * C] - d[-4 * C];
        c.prev_delta = d[0];
        int32_t symbol = uint8_t(d[kSymbols]);
        uint32_t last = (word(f.carry, 0) >> (8 * j)) & 0xFF;  // byte j of the carry
        c.prev_value = int32_t((last + uint32_t(symbol)) & 0xFF) - symbol;
        c.bytes_done += rotations;
    }
}

// A code is at most 15 bits: a rotation reads at most 15 C bits.
constexpr uint32_t kMaxCodeBits = 15;

// The bit input as the LZ fast loop keeps it (unpack20_fast.cpp): bits holds count valid bits
// from its top, then more bits of the stream or zeros; p is the next byte not in bits, at most 8
// past the cursor's. A refill leaves 56 to 63 valid bits: enough for kPairsPerRefill pairs from
// the pair tables (at most 4 * kPairBitsTwoChannels = 52 bits) and, after another refill, for
// the two codes of a pair that the pair table does not hold (2 * 15). The next bits' lookups then
// depend on the shifts alone, not on a load at the cursor.
struct FastBits {
    const uint8_t* p;
    uint64_t bits;
    uint32_t count;

    void start(const uint8_t* in, uint32_t cursor) {
        p = in + (cursor >> 3);
        bits = 0;
        count = 0;
        refill();
        consume(cursor & 7);
    }
    void refill() {
        bits |= load_be64(p) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    void consume(uint32_t n) {
        bits <<= (n & 63);
        count -= n & 63;
    }
    // n below 64, as a pair table's lengths are (at most kPairBitsTwoChannels): no mask needed.
    void consume_short(uint32_t n) {
        bits <<= n;
        count -= n;
    }
    uint32_t cursor(const uint8_t* in) const { return uint32_t(p - in) * 8 - count; }
};
static_assert(2 * kMaxCodeBits <= 56);

// The symbol term of the prediction by symbol: kBias - symbol << 56.
struct SymbolTerms {
    uint64_t term[256];
};
constexpr SymbolTerms make_symbol_terms() {
    SymbolTerms t{};
    for (uint32_t s = 0; s < 256; ++s)
        t.term[s] = kBias - (uint64_t(s) << kSymbolShift);
    return t;
}
constexpr SymbolTerms kSymbolTerms = make_symbol_terms();

// Pairs taken from one refill: four of up to kPairBitsTwoChannels bits.
constexpr uint32_t kPairsPerRefill = 56 / kPairBitsTwoChannels;
static_assert(kPairsPerRefill == 4 && kPairsPerRefill * kPairBitsTwoChannels <= 56);

// The pair of channels 2k and 2k + 1 where the pair table does not hold it: one code at a time,
// with a refill before and after (so that the pairs after it again have a refill's bits), into
// both as a pair table gives them. False at a table code; length: the bits both took.
[[gnu::always_inline]] inline bool take_pair_slowly(const Unpack20* u, uint32_t k, FastBits& b,
                                                    uint32_t& both, uint32_t& length) {
    b.refill();
    uint32_t first = decode_top(&u->audio_tables[2 * k], b.bits);
    b.consume(first & 0xFF);
    uint32_t second = decode_top(&u->audio_tables[2 * k + 1], b.bits);
    b.consume(second & 0xFF);
    length = (first & 0xFF) + (second & 0xFF);
    if (((first | second) & (kAudioSymbolNewTables << 16)) != 0)
        return false;
    both = (first >> 16 & 0xFF) | (second >> 16 & 0xFF) << 8;
    b.refill();
    return true;
}

// The first step of n rotations: every pair's symbols into the record (at sym, the record's
// symbols of the first rotation), with nothing of the predictions live. Returns the rotations
// whose symbols are all taken: n, or at a table code those before it, the input put back to the
// start of the one that holds it.
template <int C, uint32_t kN>
[[gnu::always_inline]] inline uint32_t take_symbols(const Unpack20* u, FastBits& b, int8_t* sym) {
    constexpr uint32_t kPairsPerRotation = C / 2;
    uint32_t first_pair_bits = 0;  // of the rotation under way, where it has two pairs
#pragma GCC unroll 16
    for (uint32_t k = 0; k < kN * kPairsPerRotation; ++k) {
        const uint32_t pair = k % kPairsPerRotation;
        if (k % kPairsPerRefill == 0)
            b.refill();
        const uint32_t index = (pair << kPairBits) + uint32_t(b.bits >> (64 - pair_bits(C)));
        uint32_t length = u->audio_pairs.length[index];
        uint32_t symbols = u->audio_pairs.symbols[index];
        if (__builtin_expect(length != 0, 1)) {
            b.consume_short(length);
        } else if (!take_pair_slowly(u, pair, b, symbols, length)) {
            uint32_t taken = length + (pair == 0 ? 0 : first_pair_bits);
            b.start(u->input_buffer, b.cursor(u->input_buffer) - taken);
            return k / kPairsPerRotation;
        }
        first_pair_bits = length;
        const uint16_t both = uint16_t(symbols);
        std::memcpy(sym + 2 * k, &both, sizeof both);
    }
    return kN;
}

// One byte's difference from the channel's T, weights and symbol term and the cross
// difference, which it becomes; T takes it in.
[[gnu::always_inline]] inline int8_t predict(uint64_t& t, const FastWeights& w, uint64_t term,
                                             int64_t& cross) {
    // Everything but the cross difference's product is added first: the chain from one byte to
    // the next is then the multiplication, one addition and the shift. The empty asm keeps the
    // compiler from adding the terms in another order.
    uint64_t own = t * w.w + term;
    asm("" : "+r"(own));
    uint64_t q = own + w.cross * uint64_t(cross);
    int64_t delta = int64_t(q) >> kSymbolShift;
    t = push_difference(t, delta);
    cross = delta;
    return int8_t(delta);
}

// The second step of n rotations whose symbols are in the record: the bytes' differences
// predicted in turn, into the record (from rec, the first rotation's) and each channel's T.
template <int C, uint32_t kN>
[[gnu::always_inline]] inline void predict_rotations(int8_t* rec, uint64_t& t0, uint64_t& t1,
                                                     uint64_t& t2, uint64_t& t3, int64_t& cross,
                                                     const FastWeights* weights) {
    auto term = [&](const int8_t* at) { return kSymbolTerms.term[uint8_t(at[kSymbols])]; };
#pragma GCC unroll 16
    for (uint32_t r = 0; r < kN; ++r) {
        int8_t* at = rec + C * r;
        at[0] = predict(t0, weights[0], term(at), cross);
        at[1] = predict(t1, weights[1], term(at + 1), cross);
        if constexpr (C == 4) {
            at[2] = predict(t2, weights[C - 2], term(at + 2), cross);
            at[3] = predict(t3, weights[C - 1], term(at + 3), cross);
        }
    }
}

template <int C>
SARVENITH_AVX2 uint32_t fast_rotations(Unpack20* u, uint8_t* out, uint32_t max_rotations,
                                       uint32_t bit_limit, BitInput* input) {
    static_assert(C == 2 || C == 4);
    uint32_t cursor = input->cursor;
    // Rotations that even codes of 15 bits keep below bit_limit; taken in batches, each as far
    // as the cursor then allows.
    auto reach = [&](uint32_t rotations) {
        uint32_t n = bit_limit > cursor ? (bit_limit - cursor - 1) / (kMaxCodeBits * C) : 0;
        return n < rotations ? n : rotations;
    };
    uint32_t left = reach(max_rotations);
    if (left == 0)
        return 0;
    AudioChannel* const channels = u->audio.channels;
    FastRun<C> f;
    uint64_t t[C];
    uint32_t place = channels[0].bytes_done % kPeriod;
    uint32_t summed = place;  // places of the period whose terms are in the sums
    start_run(f, channels, place, out, t);

    const uint8_t* const in = u->input_buffer;
    FastBits b;
    b.start(in, cursor);
    int64_t cross = u->audio.cross_delta;
    int8_t* rec = f.record + C * (kHistory + place);  // this rotation's differences
    int8_t* const period_end = f.record + C * (kHistory + kPeriod);
    // Named locals rather than arrays, so that they stay in registers from the start.
    uint64_t t0 = t[0], t1 = t[1], t2 = C == 4 ? t[C - 2] : 0, t3 = C == 4 ? t[C - 1] : 0;
    uint32_t done = 0;  // rotations of the batches before this one
    uint32_t batch = left;
    constexpr uint32_t kRotations = FastRun<C>::kChunkRotations;
    for (;;) {
        if (left == 0) {
            done += batch;
            cursor = b.cursor(in);
            batch = left = reach(max_rotations - done);
            if (left == 0)
                break;
        }
        // A whole chunk's rotations where one begins and the batch holds it, else one rotation:
        // first their symbols, then their bytes, each step with its own state in registers.
        bool table_code = false;
        if (left >= kRotations && (rec - f.record - C * kHistory) % kChunk == 0) {
            uint32_t n = take_symbols<C, kRotations>(u, b, rec + kSymbols);
            if (n == kRotations) {
                // The predictions read the symbols back from the record: without the barrier
                // the compiler keeps them from the stores in registers, then spills them.
                asm("" : : "r"(rec) : "memory");
                predict_rotations<C, kRotations>(rec, t0, t1, t2, t3, cross, f.weights);
            } else {
                for (uint32_t r = 0; r < n; ++r)
                    predict_rotations<C, 1>(rec + C * r, t0, t1, t2, t3, cross, f.weights);
                table_code = true;
            }
            rec += C * n;
            left -= n;
        } else if (take_symbols<C, 1>(u, b, rec + kSymbols) == 1) {
            predict_rotations<C, 1>(rec, t0, t1, t2, t3, cross, f.weights);
            rec += C;
            --left;
        } else {
            table_code = true;
        }
        if (table_code)
            break;
        if (rec == period_end) {
            end_period(f, summed, channels);
            summed = 0;
            rec = f.record + C * kHistory;
        }
    }
    done += batch - left;
    place = uint32_t(rec - f.record) / C - kHistory;
    if (done > 0) {
        add_places(f, f.sums, summed, place);
        finish_run(f, channels, done, place);
        u->audio.cross_delta = int32_t(cross);
    }
    cursor = b.cursor(in);
    input->cursor = cursor;
    input->bits = load_be64(in + (cursor >> 3)) << (cursor & 7);
    input->bit_count = 64 - (cursor & 7);
    return done;
}

}  // namespace
#endif

bool audio_fast_in_step(const Unpack20* u) {
#ifdef SARVENITH_AUDIO_FAST
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    const int channels = u->channels;
    if (!has || (channels != 2 && channels != 4))
        return false;
    // The channels before the current one have one byte more in this rotation.
    const AudioChannel* c = u->audio.channels;
    const uint32_t base = c[channels - 1].bytes_done;
    for (int j = 0; j < channels - 1; ++j) {
        uint32_t ahead = j < u->current_channel ? 1 : 0;
        if ((c[j].bytes_done - ahead - base) % kPeriod != 0)
            return false;
    }
    return true;
#else
    (void)u;
    return false;
#endif
}

bool audio_fast_ready(const Unpack20* u) {
    return u->current_channel == 0 && audio_fast_in_step(u) &&
           u->audio.cross_delta == u->audio.channels[u->channels - 1].prev_delta;
}

uint32_t audio_fast_rotations(Unpack20* u, uint8_t* out, uint32_t max_rotations, uint32_t bit_limit,
                              BitInput* input) {
#ifdef SARVENITH_AUDIO_FAST
    if (u->channels == 2)
        return fast_rotations<2>(u, out, max_rotations, bit_limit, input);
    return fast_rotations<4>(u, out, max_rotations, bit_limit, input);
#else
    (void)u;
    (void)out;
    (void)max_rotations;
    (void)bit_limit;
    (void)input;
    return 0;
#endif
}
