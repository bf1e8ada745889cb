// Peak signal-to-noise ratio of two pictures of the same layout, the measure the frame comparisons
// of the capture, the fixed-function layer and the browser build hold their goals against.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// In dB over every channel of every pixel; infinite for identical pictures.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        squares += d * d;
    }
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}
