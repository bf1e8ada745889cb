// The multimedia predictor's step, inline: the decoder's loop runs the fused
// audio_decode_byte, and audio20.cpp builds the split audio_predict / audio_update for encoders
// from the same pieces.
#pragma once

#include <cstdint>
#include <cstring>

#include "archive/audio20.h"

// Four 32-bit lanes (SSE2 registers on x86-64, plain scalar code elsewhere).
using AudioLanes = int32_t __attribute__((vector_size(16)));

inline AudioLanes load_lanes(const uint32_t* p) {
    AudioLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_lanes(uint32_t* p, AudioLanes v) {
    std::memcpy(p, &v, sizeof v);
}

inline AudioLanes lanes_abs(AudioLanes v) {
    AudioLanes sign = v >> 31;
    return (v ^ sign) - sign;
}

// The channel's four differences as they stand once the byte about to be coded is counted in.
struct AudioHistory {
    int32_t h1, h2, h3, h4;
};

inline AudioHistory audio_shifted_history(const AudioChannel* c) {
    return AudioHistory{c->prev_delta, c->prev_delta - c->history[0], c->history[1], c->history[2]};
}

// The predicted byte (0 to 255) from the shifted history.
inline int32_t audio_prediction(const AudioChannel* c, const AudioHistory& h, int32_t cross) {
    const int32_t* w = c->weights;
    return ((8 * c->prev_value + w[0] * h.h1 + w[1] * h.h2 + w[2] * h.h3 + w[3] * h.h4 +
             w[4] * cross) >>
            3) &
           0xFF;
}

// Takes the channel over one byte, h being its shifted history and predicted the prediction
// made from it: the error sums of the candidate weight steps, the new differences (cross_delta
// is best a local of the caller's loop, kept in a register) and, every 32 bytes, the step
// taken. Returns the byte, (predicted - symbol) mod 256.
inline uint8_t audio_advance(AudioChannel* c, int32_t& cross_delta, const AudioHistory& h,
                             int32_t predicted, uint32_t symbol) {
    c->bytes_done++;
    c->history[0] = h.h1;
    c->history[1] = h.h2;
    c->history[2] = h.h3;
    c->history[3] = h.h4;
    int32_t cross = cross_delta;
    int32_t value = predicted - int32_t(symbol);
    int32_t d = int32_t(int8_t(uint8_t(symbol))) * 8;
    // Error sums of moving each weight one step down or up and of no change, four at a time.
    uint32_t* e = c->errors;
    AudioLanes history = {h.h1, h.h2, h.h3, h.h4};
    AudioLanes dv = AudioLanes{} + d;
    store_lanes(e, load_lanes(e) + lanes_abs(dv - history));
    store_lanes(e + 4, load_lanes(e + 4) + lanes_abs(dv + history));
    AudioLanes others = {0, cross, -cross, 0};  // the spare lane adds up what nobody reads
    store_lanes(e + 8, load_lanes(e + 8) + lanes_abs(dv - others));
    c->prev_delta = cross_delta = int8_t(uint8_t(value) - uint8_t(c->prev_value));
    c->prev_value = value;
    if ((c->bytes_done & 31) == 0)
        audio_adapt_weights(c);
    return uint8_t(value);
}

// One byte of a channel: the prediction from its history and the byte for the coded
// correction symbol.
inline uint8_t audio_decode_byte(AudioChannel* c, int32_t& cross_delta, uint32_t symbol) {
    AudioHistory h = audio_shifted_history(c);
    return audio_advance(c, cross_delta, h, audio_prediction(c, h, cross_delta), symbol);
}
