// The multimedia predictor of RAR 2.0: each byte of a channel is sent as a correction to a
// prediction from the channel's recent differences, with weights that adapt every 32 bytes.
#pragma once

#include <cstdint>

// One channel's predictor state; all zero at the start of a non-solid entry.
struct AudioChannel {
    int32_t weights[5];   // weights 1 to 5, each within -17..16
    int32_t history[4];   // the four most recent differences, newest first
    int32_t prev_delta;   // signed 8-bit difference of the channel's last two values
    uint32_t errors[11];  // error sums of the eleven candidate adjustments
    uint32_t bytes_done;
    int32_t prev_value;  // last value, kept whole (not cut to 8 bits)
};

// The predictors of all channels and the difference shared between them.
struct AudioState {
    AudioChannel channels[4];
    int32_t cross_delta;  // prev_delta of whichever channel produced the last byte
};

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
