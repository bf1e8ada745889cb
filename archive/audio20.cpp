/*
 * Adapts a channel's weights from its error sums, and wraps the inline prediction steps either as
 * a separate predict and update or as one decoding call, with the cross difference carried between
 * calls by the caller.
 */
#include "archive/audio20.h"

#include "archive/audio20_inline.h"

void audio_adapt_weights(AudioChannel* c) {
    // The smallest sum wins, ties to the lower number; odd numbers step a weight down, even ones
    // up, within -17..16.
    int best = 0;
    uint32_t best_sum = audio_error_sum(c, 0);
    for (int i = 1; i < 11; ++i) {
        if (audio_error_sum(c, i) < best_sum) {
            best_sum = audio_error_sum(c, i);
            best = i;
        }
    }
    // Cleared only after the winner is chosen; this covers the spare lane too.
    for (uint32_t& e : c->errors)
        e = 0;
    if (best > 0) {
        // Number 7, say, gives index 3 and is odd: weight 4 steps down.
        int32_t& w = c->weights[(best - 1) / 2];
        if (best % 2 == 1) {
            // Tested before the step, so -16 can still become -17.
            if (w >= -16)
                --w;
        } else {
            if (w < 16)
                ++w;
        }
    }
}

uint8_t audio_predict(const AudioChannel* channel, int32_t cross_delta) {
    return uint8_t(audio_prediction(channel, audio_shifted_history(channel), cross_delta));
}

uint8_t audio_update(AudioChannel* c, int32_t* cross_delta, uint8_t predicted, uint8_t symbol) {
    int32_t cross = *cross_delta;
    // The shifted history is recomputed here, so the channel must not change between audio_predict
    // and this call.
    uint8_t byte = audio_advance(c, cross, audio_shifted_history(c), predicted, symbol);
    *cross_delta = cross;
    return byte;
}

uint8_t predict_audio_byte(AudioChannel* channel, int32_t* cross_delta, uint8_t symbol) {
    int32_t cross = *cross_delta;
    uint8_t byte = audio_decode_byte(channel, cross, symbol);
    *cross_delta = cross;
    return byte;
}
