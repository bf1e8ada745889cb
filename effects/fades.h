// Screen-wide colour operations over whatever the frame holds: a white flash and four one-second
// fades from or to white or black. They draw and keep no state: only their draw handlers do
// anything.
#pragma once

#include <GL/gl.h>

#include <cstdint>

// One grey rectangle over the whole 640 x 480 screen at `level`, blended with the given factors.
// Leaves lighting, colour material, texture generation and texturing off, depth testing on and
// the current colour at the grey level.
void draw_fade_quad(float level, GLenum src_factor, GLenum dst_factor);

// The ramp value of the fades: (1000 - t) x 0.001 with the difference taken as an unsigned 32-bit
// number, so it falls from 1 at t = 0 to 0 at t = 1000 and jumps far above 1 past t = 1000.
float fade_ramp(uint32_t local_time);

void flash_draw(uint32_t local_time);
void fade_from_white_draw(uint32_t local_time);
void fade_to_white_draw(uint32_t local_time);
void fade_from_black_draw(uint32_t local_time);
void fade_to_black_draw(uint32_t local_time);
