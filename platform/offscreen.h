// An offscreen Mesa GL context (OSMesa) of 640 x 480 with a 24-bit depth buffer, for tests and for
// the offscreen capture. Programs that use it link sarvenith_offscreen instead of the system libGL.
#pragma once

#include <cstdint>
#include <vector>

constexpr int offscreen_width = 640;
constexpr int offscreen_height = 480;

// Creates the context, makes it current and sets the viewport to 640 x 480. False when Mesa
// cannot make one.
bool offscreen_open();
void offscreen_close();

// The colour buffer as RGB rows, the first row the top of the picture (GL counts rows from the
// bottom; this flips them).
std::vector<uint8_t> offscreen_read_rgb();
