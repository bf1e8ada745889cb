#include "platform/frame.h"

#include <algorithm>

FrameSize frame_size;

void set_frame_scale(int scale) {
    frame_size.scale = std::clamp(scale, 1, max_frame_scale);
}

int largest_fitting_scale(int width, int height) {
    int scale = std::min(width / base_frame_width, height / base_frame_height);
    return std::clamp(scale, 1, max_frame_scale);
}
