// The multimedia predictor's per-byte step, inline for the decoder's loop (audio20.cpp gives
// the same step split in two for encoders).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "archive/audio20.h"

// One byte of a channel (cross_delta is best a local of the caller's loop, kept in a register): the
// prediction from its history, the byte for the coded correction symbol, the error sums of the
// candidate weight steps and, every 32 bytes, the step taken.
inline uint8_t audio_decode_byte(AudioChannel* c, int32_t& cross_delta, uint32_t symbol) {
    c->bytes_done++;
    int32_t h1 = c->prev_delta;
    int32_t h2 = c->prev_delta - c->history[0];
    int32_t h3 = c->history[1];
    int32_t h4 = c->history[2];
    c->history[0] = h1;
    c->history[1] = h2;
    c->history[2] = h3;
    c->history[3] = h4;
    int32_t cross = cross_delta;
    const int32_t* w = c->weights;
    int32_t predicted =
        ((8 * c->prev_value + w[0] * h1 + w[1] * h2 + w[2] * h3 + w[3] * h4 + w[4] * cross) >> 3) &
        0xFF;
    int32_t value = predicted - int32_t(symbol);
    int32_t d = int32_t(int8_t(uint8_t(symbol))) * 8;
    uint32_t* e = c->errors;
    e[0] += uint32_t(std::abs(d));
    e[1] += uint32_t(std::abs(d - h1));
    e[2] += uint32_t(std::abs(d + h1));
    e[3] += uint32_t(std::abs(d - h2));
    e[4] += uint32_t(std::abs(d + h2));
    e[5] += uint32_t(std::abs(d - h3));
    e[6] += uint32_t(std::abs(d + h3));
    e[7] += uint32_t(std::abs(d - h4));
    e[8] += uint32_t(std::abs(d + h4));
    e[9] += uint32_t(std::abs(d - cross));
    e[10] += uint32_t(std::abs(d + cross));
    c->prev_delta = cross_delta = int8_t(uint8_t(value) - uint8_t(c->prev_value));
    c->prev_value = value;
    if ((c->bytes_done & 31) == 0) {
        // The smallest sum wins, ties to the lower number; odd numbers step a weight down,
        // even ones up, within -17..16.
        int best = 0;
        uint32_t best_sum = e[0];
        for (int i = 1; i < 11; ++i) {
            if (e[i] < best_sum) {
                best_sum = e[i];
                best = i;
            }
        }
        for (int i = 0; i < 11; ++i)
            e[i] = 0;
        if (best > 0) {
            int32_t& weight = c->weights[(best - 1) / 2];
            if (best % 2 == 1) {
                if (weight >= -16)
                    --weight;
            } else {
                if (weight < 16)
                    ++weight;
            }
        }
    }
    return uint8_t(value);
}
