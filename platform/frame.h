// The size the show is drawn at: its frame is 640 x 480 times a whole scale N from 1 to 4. The
// window and the offscreen context pick N; everything sized in pixels follows it (viewports, point
// sizes, picture copies, the read-back). Units of the effects' own (orthographic 640 x 480, the
// cameras, sprite sizes) stay, so the composition is the same at every scale, only sharper.
#pragma once

#include <cstdint>

constexpr int base_frame_width = 640;
constexpr int base_frame_height = 480;
constexpr int max_frame_scale = 4;

struct FrameSize {
    int scale = 1;
};

extern FrameSize frame_size;

// Sets N, clamped to 1..max_frame_scale.
void set_frame_scale(int scale);

inline int frame_scale() {
    return frame_size.scale;
}
inline int frame_width() {
    return base_frame_width * frame_size.scale;
}
inline int frame_height() {
    return base_frame_height * frame_size.scale;
}
// A length in pixels of the 640 x 480 frame, in pixels of the frame drawn.
inline int frame_pixels(int pixels) {
    return pixels * frame_size.scale;
}

// The largest scale whose frame fits in `width` x `height`, at least 1.
int largest_fitting_scale(int width, int height);

// The frame as RGB rows from the top, `width` x `height` pixels into `rgb`, from GL's RGBA rows
// counted from the bottom: what one read of the whole frame gives, which costs far less than a
// read per row in the layout wanted.
void rgb_from_gl_rgba(const uint8_t* rgba, uint8_t* rgb, int width, int height);
