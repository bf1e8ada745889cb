#include "archive/audio20.h"

#include <cstdlib>

namespace {

// The channel's differences as they stand once the byte about to be coded is counted in.
struct Shifted {
    int32_t h1, h2, h3, h4;
};

inline Shifted shifted_history(const AudioChannel* c) {
    return Shifted{c->prev_delta, c->prev_delta - c->history[0], c->history[1], c->history[2]};
}

inline uint8_t prediction(const AudioChannel* c, const Shifted& h, int32_t cross_delta) {
    const int32_t* w = c->weights;
    int32_t sum = 8 * c->prev_value + w[0] * h.h1 + w[1] * h.h2 + w[2] * h.h3 + w[3] * h.h4 +
                  w[4] * cross_delta;
    return static_cast<uint8_t>((sum >> 3) & 0xFF);
}

}  // namespace

uint8_t audio_predict(const AudioChannel* channel, int32_t cross_delta) {
    return prediction(channel, shifted_history(channel), cross_delta);
}

uint8_t audio_update(AudioChannel* c, int32_t* cross_delta, uint8_t predicted, uint8_t symbol) {
    c->bytes_done++;
    Shifted h = shifted_history(c);
    c->history[0] = h.h1;
    c->history[1] = h.h2;
    c->history[2] = h.h3;
    c->history[3] = h.h4;

    int32_t value = int32_t(predicted) - int32_t(symbol);
    int32_t d = int32_t(int8_t(symbol)) * 8;
    // Error sums of "no change" and of moving each weight one step down or up.
    uint32_t* e = c->errors;
    e[0] += std::abs(d);
    e[1] += std::abs(d - h.h1);
    e[2] += std::abs(d + h.h1);
    e[3] += std::abs(d - h.h2);
    e[4] += std::abs(d + h.h2);
    e[5] += std::abs(d - h.h3);
    e[6] += std::abs(d + h.h3);
    e[7] += std::abs(d - h.h4);
    e[8] += std::abs(d + h.h4);
    e[9] += std::abs(d - *cross_delta);
    e[10] += std::abs(d + *cross_delta);

    c->prev_delta = *cross_delta = int8_t(uint8_t(value) - uint8_t(c->prev_value));
    c->prev_value = value;

    if (c->bytes_done % 32 == 0) {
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
            int32_t& w = c->weights[(best - 1) / 2];
            if (best % 2 == 1) {
                if (w >= -16)
                    --w;
            } else {
                if (w < 16)
                    ++w;
            }
        }
    }
    return uint8_t(value);
}

uint8_t predict_audio_byte(AudioChannel* channel, int32_t* cross_delta, uint8_t symbol) {
    uint8_t predicted = audio_predict(channel, *cross_delta);
    return audio_update(channel, cross_delta, predicted, symbol);
}
