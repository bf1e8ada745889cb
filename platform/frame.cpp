/*
 * Keeps the one scale the frame's pixel sizes are worked out from, and turns a bottom-up RGBA
 * picture into top-down RGB.
 */
#include "platform/frame.h"

#include <algorithm>
#include <cstddef>

FrameSize frame_size;

void set_frame_scale(int scale) {
    frame_size.scale = std::clamp(scale, 1, max_frame_scale);
}

int largest_fitting_scale(int width, int height) {
    // Integer division rounds down: 1920 x 1080 gives min(3, 2) = 2.
    int scale = std::min(width / base_frame_width, height / base_frame_height);
    return std::clamp(scale, 1, max_frame_scale);
}

void rgb_from_gl_rgba(const uint8_t* rgba, uint8_t* rgb, int width, int height) {
    for (int row = 0; row < height; ++row) {
        // The first row out is the last row in.
        const uint8_t* from = rgba + size_t(height - 1 - row) * width * 4;
        uint8_t* to = rgb + size_t(row) * width * 3;
        for (int column = 0; column < width; ++column, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}
