// RTT: the current entry's picture drawn again into a 512 x 256 corner (times the frame scale),
// copied into a texture and shown over the whole window, turned by half a turn, on a grid whose
// rows circle with their own phases, so the picture ripples in horizontal bands.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <vector>

#include "effects/stage.h"

constexpr int rtt_picture_width = 512;
constexpr int rtt_picture_height = 256;
constexpr int warp_rows = 25;     // R = 0 (bottom) to 24 (top)
constexpr int warp_columns = 48;  // K = 0 (left) to 47, so the grid stops short of the right edge
constexpr int warp_capacity = 2048;

struct WarpVertex {
    float x, y;        // normalised device coordinates
    float s, t;        // texture coordinates, both running negative
    float phase;       // current angle in radians
    float base_phase;  // angle at local time 0, the same for a whole row
};

struct RttState {
    GLuint texture = 0;
    WarpVertex* grid = nullptr;          // warp_capacity records; the first 25 x 48 are the grid
    bool corner_through_memory = false;  // read back and uploaded, not copied inside GL
    std::vector<uint8_t> corner;         // the corner on its way through memory
};

extern RttState rtt;

// Registry handlers. The step runs the step of the picture's source (the current entry's state
// moves on a second time in a frame with RTT over it), the draw draws it again and warps it. The
// unload deletes the texture and gives back the grid.
void rtt_load();
void rtt_unload();
void rtt_step(uint32_t local_time);
void rtt_draw(uint32_t local_time);
void rtt_run_commands(uint32_t music_time, FxCommandTable& commands);

// One drawn frame: the step, then the draw.
inline void rtt_render(uint32_t local_time) {
    rtt_step(local_time);
    rtt_draw(local_time);
}

// The record of row R, column K.
inline WarpVertex& warp_vertex(int row, int column) {
    return rtt.grid[row * warp_columns + column];
}

// Pushes the projection matrix and makes it a pixel projection with y growing downward, then
// pushes the modelview matrix and makes it the identity. Leaves the modelview matrix selected.
void push_pixel_ortho(unsigned width, unsigned height);
// Pops the projection matrix, then the modelview matrix, leaving the modelview matrix selected.
void pop_projection_and_modelview();
