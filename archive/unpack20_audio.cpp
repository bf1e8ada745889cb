// The decoder's multimedia runs: byte at a time through the channels' predictors (audio20), or
// whole rotations of all channels at once with their numbers in the lanes of a few registers.
#include "archive/unpack20_audio.h"

#include "archive/audio20_inline.h"

namespace {

// The multimedia fast path works in 16-bit lanes. Its prediction sum k1 a + k2 b + k3 c + k4 e
// takes differences a..e of at most 128 and combined weights of at most 34, 33, 33 and 17 (the
// weights stay within -17..16); an error term |8 symbol -+ h| is at most 8 * 128 + 255; a lane
// adds up one term per byte of a channel's 32-byte period.
constexpr int32_t kMaxLaneSum = (34 + 33 + 33 + 17) * 128;
constexpr int32_t kMaxErrorTerm = 8 * 128 + 255;
constexpr int32_t kMaxErrorLane = 32 * kMaxErrorTerm;
static_assert(kMaxLaneSum <= 32767 && kMaxErrorTerm <= 32767, "signed 16-bit lanes");
static_assert(kMaxErrorLane <= 65535, "unsigned 16-bit sums");

// Multimedia bytes one at a time, the channel rotating, while out <= last, the input lasts and
// stop_at_first is false or the channel is not back at 0. Returns the new out; *tables is set
// when a table code ended the run.
uint8_t* audio_bytes(Unpack20* u, BitInput& input, uint8_t* out, const uint8_t* last,
                     uint32_t bit_limit, bool stop_at_first, bool* tables) {
    BitInput bi = input;
    const int channels = u->channels;
    int channel = u->current_channel;
    int32_t cross_delta = u->audio.cross_delta;
    while (out <= last && bi.cursor < bit_limit && !(stop_at_first && channel == 0)) {
        bi.need(15);
        uint32_t d = bi.decode(&u->audio_tables[channel]);
        if (d == kAudioSymbolNewTables) {
            *tables = true;
            break;
        }
        *out++ = audio_decode_byte(&u->audio.channels[channel], cross_delta, d);
        if (++channel == channels)
            channel = 0;
    }
    input = bi;
    u->current_channel = channel;
    u->audio.cross_delta = cross_delta;
    return out;
}

// Eight 16-bit lanes (one SSE2 register on x86-64). The fast path keeps channel k's numbers in
// lanes k and k + 4, so that one operation adds up two of a channel's error sums.
using Lanes16 = int16_t __attribute__((vector_size(16)));

inline Lanes16 abs16(Lanes16 v) {
    Lanes16 n = -v;
    return v > n ? v : n;
}

// Lanes 0 to 3 of low, then lanes 0 to 3 of high.
inline Lanes16 halves(Lanes16 low, Lanes16 high) {
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11);
}

// The multimedia predictor of all channels at once, in terms of each channel's differences:
// a is the difference of its last byte, b, c, e and f the ones before (lanes A to F). With
// h1 = a, h2 = a - b, h3 = b - c and h4 = c - e, the prediction's w1 h1 + ... + w4 h4 is
// k1 a + k2 b + k3 c + k4 e (lanes K1 to K4). The prediction keeps only the low 8 bits of
// prev_value + (that sum + w5 cross_delta) / 8, so the byte's new difference is
// (sum + w5 cross_delta - 8 symbol) / 8 as a signed byte, whatever prev_value is, and the byte
// is the channel's last byte plus that difference. Every number here fits 16 bits: the sum is
// at most 4 * 34 * 128, an error term at most 1024 + 255, and 32 of them stay below 65536.
struct LaneWeights {
    Lanes16 k1, k2, k3, k4;
    int32_t k5[kMaxChannels];
};

struct AudioLanes {
    Lanes16 a, b, c, e, f;
    LaneWeights w;
    uint32_t last_byte[kMaxChannels];
    // Error sums since the last adaptation: lanes k hold down1, down3, up1, up3, none, up5 and
    // lanes k + 4 down2, down4, up2, up4, down5 (of channel k).
    Lanes16 sums[6];
};

inline void set_lane(Lanes16& v, int k, int32_t value) {
    v[k] = int16_t(value);
    v[k + 4] = int16_t(value);
}

void set_lane_weights(LaneWeights& l, int k, const AudioChannel& c) {
    const int32_t* w = c.weights;
    set_lane(l.k1, k, w[0] + w[1]);
    set_lane(l.k2, k, w[2] - w[1]);
    set_lane(l.k3, k, w[3] - w[2]);
    set_lane(l.k4, k, -w[3]);
    l.k5[k] = w[4];
}

// Adds lane k's error sums to channel k's own.
void add_lane_sums(const Lanes16* sums, AudioChannel& channel, int k) {
    uint32_t* e = channel.errors;
    e[0] += uint16_t(sums[0][k]);
    e[1] += uint16_t(sums[0][k + 4]);
    e[2] += uint16_t(sums[1][k]);
    e[3] += uint16_t(sums[1][k + 4]);
    e[4] += uint16_t(sums[2][k]);
    e[5] += uint16_t(sums[2][k + 4]);
    e[6] += uint16_t(sums[3][k]);
    e[7] += uint16_t(sums[3][k + 4]);
    e[8] += uint16_t(sums[4][k]);
    e[9] += uint16_t(sums[4][k + 4]);
    e[10] += uint16_t(sums[5][k]);
    e[11] += uint16_t(sums[4][k]);  // the spare lane adds |D| like no change
}

// The channels whose 32nd byte since their last adaptation has come, after `passed` more
// rotations (due: rotations left for each): their sums, their weight steps and new lane weights.
// Returns the rotations to the next adaptation.
__attribute__((noinline)) int adapt_lanes(Lanes16* sums, LaneWeights& w, AudioChannel* channels,
                                          int count, int* due, int passed) {
    int next = 32;
    for (int k = 0; k < count; ++k) {
        due[k] -= passed;
        if (due[k] == 0) {
            add_lane_sums(sums, channels[k], k);
            for (int i = 0; i < 6; ++i) {
                sums[i][k] = 0;
                sums[i][k + 4] = 0;
            }
            audio_adapt_weights(&channels[k]);
            set_lane_weights(w, k, channels[k]);
            due[k] = 32;
        }
        if (due[k] < next)
            next = due[k];
    }
    return next;
}

bool fits_byte(int32_t v) {
    return v >= -128 && v <= 127;
}

// Takes the channels into lanes; false when a difference is not a signed byte or a weight lies
// outside -17..16 (states decoding does not lead to), which the byte-at-a-time path then handles.
__attribute__((always_inline)) inline bool start_lanes(AudioLanes& l, const AudioChannel* channels,
                                                       int count) {
    l = AudioLanes{};
    for (int k = 0; k < count; ++k) {
        const AudioChannel& c = channels[k];
        int32_t a = c.prev_delta;
        int32_t b = c.history[0];
        int32_t cc = b - c.history[1];
        int32_t e = cc - c.history[2];
        int32_t f = e - c.history[3];
        if (!fits_byte(a) || !fits_byte(b) || !fits_byte(cc) || !fits_byte(e) || !fits_byte(f)) {
            return false;
        }
        for (int32_t w : c.weights) {
            if (w < -17 || w > 16)
                return false;
        }
        set_lane(l.a, k, a);
        set_lane(l.b, k, b);
        set_lane(l.c, k, cc);
        set_lane(l.e, k, e);
        set_lane(l.f, k, f);
        set_lane_weights(l.w, k, c);
        l.last_byte[k] = uint32_t(c.prev_value) & 0xFF;
    }
    return true;
}

__attribute__((always_inline)) inline void end_lanes(AudioLanes& l, AudioChannel* channels,
                                                     int count, uint32_t bytes,
                                                     const uint32_t* last_symbol) {
    Lanes16 sums[6];  // a copy: the lanes themselves stay out of reach of the stores
    for (int i = 0; i < 6; ++i)
        sums[i] = l.sums[i];
    for (int k = 0; k < count; ++k)
        add_lane_sums(sums, channels[k], k);
    if (bytes == 0)
        return;
    for (int k = 0; k < count; ++k) {
        AudioChannel& c = channels[k];
        c.bytes_done += bytes;
        c.prev_delta = l.a[k];
        c.history[0] = l.b[k];
        c.history[1] = l.b[k] - l.c[k];
        c.history[2] = l.c[k] - l.e[k];
        c.history[3] = l.e[k] - l.f[k];
        // The whole value: the prediction (0 to 255) minus the symbol.
        uint32_t predicted = (l.last_byte[k] + last_symbol[k]) & 0xFF;
        c.prev_value = int32_t(predicted) - int32_t(last_symbol[k]);
    }
}

// The symbols of channels k to kChannels - 1 of one rotation into d. Returns how many channels
// got one (kChannels for a whole rotation); *tables is set at a table code.
template <int kChannels, int k>
__attribute__((always_inline)) inline int rotation_symbols(BitInput& bi, const DecodeTable* tables,
                                                           uint32_t bit_limit, uint32_t* d,
                                                           bool* table_code) {
    if constexpr (k == kChannels) {
        return k;
    } else {
        // Every symbol as in the byte-at-a-time path: not beyond the input's limit.
        if (k > 0 && bi.cursor >= bit_limit)
            return k;
        bi.need(15);
        d[k] = bi.decode(&tables[k]);
        if (d[k] == kAudioSymbolNewTables) {
            *table_code = true;
            return k;
        }
        return rotation_symbols<kChannels, k + 1>(bi, tables, bit_limit, d, table_code);
    }
}

// The bytes of one whole rotation from its symbols.
template <int kChannels, int k>
__attribute__((always_inline)) inline void rotation_bytes(AudioLanes& l, Lanes16 sum,
                                                          const uint32_t* d, int32_t& cross,
                                                          uint8_t* out, Lanes16& delta,
                                                          Lanes16& scaled) {
    if constexpr (k < kChannels) {
        int32_t v = (int32_t(sum[k]) - 8 * int32_t(d[k]) + l.w.k5[k] * cross) >> 3;
        int32_t difference = int8_t(uint8_t(v));
        l.last_byte[k] = (l.last_byte[k] + uint32_t(difference)) & 0xFF;
        out[k] = uint8_t(l.last_byte[k]);
        delta[k] = int16_t(difference);
        scaled[k] = int16_t(int8_t(uint8_t(d[k])) * 8);
        cross = difference;
        rotation_bytes<kChannels, k + 1>(l, sum, d, cross, out, delta, scaled);
    }
}

// Whole rotations of kChannels bytes from channel 0, all channels in the lanes of a few
// registers, while a rotation fits up to last and the input lasts; a rotation cut short by a
// table code or the input's limit goes byte at a time. Returns the new out.
template <int kChannels>
uint8_t* audio_fast(Unpack20* u, BitInput& input, uint8_t* out, const uint8_t* last,
                    uint32_t bit_limit, bool* tables) {
    AudioChannel* channels = u->audio.channels;
    AudioLanes l;
    if (!start_lanes(l, channels, kChannels))
        return out;
    BitInput bi = input;  // a local the byte stores cannot reach
    int32_t cross = u->audio.cross_delta;
    // Rotations left to each channel's adaptation, and to the next of them.
    int due[kChannels];
    int countdown = 32;
    for (int k = 0; k < kChannels; ++k) {
        due[k] = int(32 - (channels[k].bytes_done & 31));
        countdown = due[k] < countdown ? due[k] : countdown;
    }
    int period = countdown;
    uint32_t rotations = 0;
    uint32_t d[kChannels] = {};
    uint32_t last_symbol[kChannels] = {};
    int partial = 0;
    while (out + (kChannels - 1) <= last && bi.cursor < bit_limit) {
        int got = rotation_symbols<kChannels, 0>(bi, u->audio_tables, bit_limit, d, tables);
        if (got < kChannels) {
            partial = got;
            break;
        }
        Lanes16 sum = l.w.k1 * l.a + l.w.k2 * l.b + l.w.k3 * l.c + l.w.k4 * l.e;
        Lanes16 delta = {}, scaled = {};
        int32_t cross_before = cross;
        rotation_bytes<kChannels, 0>(l, sum, d, cross, out, delta, scaled);
        out += kChannels;
        for (int k = 0; k < kChannels; ++k)
            last_symbol[k] = d[k];
        // The cross_delta each channel was predicted with: the difference before it.
        Lanes16 crosses = __builtin_shufflevector(delta, delta, 7, 0, 1, 2, 7, 0, 1, 2);
        crosses[0] = int16_t(cross_before);
        scaled = halves(scaled, scaled);
        Lanes16 h1 = l.a, h2 = l.a - l.b, h3 = l.b - l.c, h4 = l.c - l.e;
        Lanes16 h12 = halves(h1, h2), h34 = halves(h3, h4);
        l.sums[0] += abs16(scaled - h12);
        l.sums[1] += abs16(scaled - h34);
        l.sums[2] += abs16(scaled + h12);
        l.sums[3] += abs16(scaled + h34);
        l.sums[4] += abs16(scaled - halves(Lanes16{}, crosses));
        l.sums[5] += abs16(scaled + crosses);
        l.f = l.e;
        l.e = l.c;
        l.c = l.b;
        l.b = l.a;
        l.a = halves(delta, delta);
        ++rotations;
        if (--countdown == 0) {
            // Copies, as at the end: the lanes themselves stay out of reach of the stores.
            Lanes16 sums[6];
            for (int i = 0; i < 6; ++i)
                sums[i] = l.sums[i];
            LaneWeights w = l.w;
            countdown = period = adapt_lanes(sums, w, channels, kChannels, due, period);
            for (int i = 0; i < 6; ++i)
                l.sums[i] = sums[i];
            l.w = w;
        }
    }
    end_lanes(l, channels, kChannels, rotations, last_symbol);
    input = bi;
    u->audio.cross_delta = cross;
    // A rotation cut short: its symbols byte at a time, from the state just written back.
    for (int k = 0; k < partial; ++k)
        *out++ = audio_decode_byte(&channels[k], u->audio.cross_delta, d[k]);
    u->current_channel = partial;
    return out;
}

}  // namespace

// A run of multimedia bytes up to and including last: byte at a time up to channel 0, then
// whole rotations, then byte at a time again. *tables is set when a table code ended it.
uint8_t* audio_run(Unpack20* u, BitInput& bi, uint8_t* out, const uint8_t* last, uint32_t bit_limit,
                   bool* tables) {
    if (u->current_channel != 0)
        out = audio_bytes(u, bi, out, last, bit_limit, true, tables);
    if (!*tables && u->current_channel == 0) {
        switch (u->channels) {
            case 1:
                out = audio_fast<1>(u, bi, out, last, bit_limit, tables);
                break;
            case 2:
                out = audio_fast<2>(u, bi, out, last, bit_limit, tables);
                break;
            case 3:
                out = audio_fast<3>(u, bi, out, last, bit_limit, tables);
                break;
            default:
                out = audio_fast<4>(u, bi, out, last, bit_limit, tables);
                break;
        }
    }
    if (!*tables)
        out = audio_bytes(u, bi, out, last, bit_limit, false, tables);
    return out;
}
