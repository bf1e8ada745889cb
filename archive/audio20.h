// The multimedia predictor of RAR 2.0: each byte of a channel is sent as a correction to a
// prediction from the channel's recent differences, with weights that adapt every 32 bytes.
#pragma once

#include <cstdint>

// One channel's predictor state; all zero at the start of a non-solid entry.
struct AudioChannel {
    int32_t weights[5];  // weights 1 to 5, each within -17..16
    int32_t history[4];  // the four most recent differences, newest first
    int32_t prev_delta;  // signed 8-bit difference of the channel's last two values
    // Error sums of the eleven candidate adjustments, laid out for 4-lane arithmetic: the steps
    // down of weights 1 to 4, their steps up, then no change, the step down and up of weight 5
    // and a spare lane. audio_error_sum gives them by their number in the adaptation's order.
    uint32_t errors[12];
    uint32_t bytes_done;
    int32_t prev_value;  // last value, kept whole (not cut to 8 bits)
};

// The predictors of all channels and the difference shared between them.
struct AudioState {
    AudioChannel channels[4];
    int32_t cross_delta;  // prev_delta of whichever channel produced the last byte
};

// Error sum number n (0 no change, 2k - 1 weight k down, 2k weight k up) of a channel.
inline uint32_t& audio_error_sum(AudioChannel* c, int n) {
    static constexpr uint8_t kLane[11] = {8, 0, 4, 1, 5, 2, 6, 3, 7, 9, 10};
    return c->errors[kLane[n]];
}

// Every 32 bytes of a channel: the weight step whose error sum is the smallest, then the sums
// start again from zero.
void audio_adapt_weights(AudioChannel* channel);

// The predicted byte for the channel's next byte, without changing anything.
uint8_t audio_predict(const AudioChannel* channel, int32_t cross_delta);

// Takes the channel forward over one byte: predicted is audio_predict's result for the same
// state, symbol the coded correction. Returns the byte, (predicted - symbol) mod 256.
uint8_t audio_update(AudioChannel* channel, int32_t* cross_delta, uint8_t predicted,
                     uint8_t symbol);

// The decoder's step: predict, then update. Returns the output byte.
uint8_t predict_audio_byte(AudioChannel* channel, int32_t* cross_delta, uint8_t symbol);

// The symbol an encoder sends so that the decoder produces actual from predicted.
inline uint8_t audio_symbol_for(uint8_t predicted, uint8_t actual) {
    return static_cast<uint8_t>(predicted - actual);
}
