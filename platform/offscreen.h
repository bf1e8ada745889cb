// An offscreen Mesa GL context (OSMesa) the size of the frame (640 x 480 times the frame scale)
// with a 24-bit depth buffer, for tests and for the offscreen capture. Programs that use it link
// sarvenith_offscreen instead of the system libGL.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/frame.h"

// The frame at scale 1.
constexpr int offscreen_width = base_frame_width;
constexpr int offscreen_height = base_frame_height;

// Creates the context at the current frame size (frame_width() x frame_height()), makes it current
// and sets the viewport to the whole frame. Called again after set_frame_scale, it gives the open
// context a buffer of the new size. False when Mesa cannot make one.
bool offscreen_open();
void offscreen_close();

// The colour buffer as RGB rows of frame_width() pixels, frame_height() of them, the first row the
// top of the picture (GL counts rows from the bottom; this flips them).
std::vector<uint8_t> offscreen_read_rgb();

// The colour buffer as GL holds it, RGBA rows of frame_width() pixels, the first row the bottom,
// copied into `rgba` (sized to the frame): the cheapest read-back, for a caller that converts the
// rows elsewhere (the capture's writer threads, while the next frame is drawn).
void offscreen_read_gl_rgba(std::vector<uint8_t>& rgba);
