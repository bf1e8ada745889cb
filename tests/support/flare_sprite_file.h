// A flare sprite of the tests' own for "data\flare\FLARE5.raw": 64 x 64 raw red-green-blue
// texels, a round glow bright in the middle that fades to black at radius 30, a little warmer in
// red than in blue so a channel swap shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> make_flare_sprite() {
    std::vector<uint8_t> texels(64 * 64 * 3);
    for (int row = 0; row < 64; ++row) {
        for (int column = 0; column < 64; ++column) {
            double distance = std::hypot(column - 31.5, row - 31.5);
            double glow = std::max(0.0, 1.0 - distance / 30.0);
            glow *= glow;
            uint8_t* texel = &texels[size_t(row * 64 + column) * 3];
            texel[0] = uint8_t(std::lround(255 * glow));
            texel[1] = uint8_t(std::lround(230 * glow));
            texel[2] = uint8_t(std::lround(200 * glow));
        }
    }
    return texels;
}

// A soft round flare: white in the middle (blue scaled by `blue_share`), fading to black well
// inside the square's edge.
inline std::vector<uint8_t> make_round_flare_sprite(double blue_share) {
    std::vector<uint8_t> texels;
    for (int t = 0; t < 64; ++t) {
        for (int s = 0; s < 64; ++s) {
            double distance = std::hypot(s - 31.5, t - 31.5) / 8;
            auto level = uint8_t(std::lround(255 * std::exp(-distance * distance)));
            texels.insert(texels.end(), {level, level, uint8_t(level * blue_share)});
        }
    }
    return texels;
}
