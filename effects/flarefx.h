// FlareFX: five helices of 500 camera-facing, additively blended flare sprites each, spinning
// about the vertical axis, drifting upward with time and, after 14.5 seconds of an entry, pulsing
// in size and brightness about ten times a second.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "effects/stage.h"

// A sprite square's side in its own space, before the sprite's scale.
constexpr float flare_sprite_side_units = 0.1f;

// The camera that load sets and enter applies, in single precision.
struct FlareCamera {
    float field_of_view = 45;  // vertical, degrees
    float near_plane = 0.2f;
    float far_plane = 100;
    float eye[3] = {0, 0, -2};
    float centre[3] = {0, 0, 0};
    float up[3] = {0, 1, 0};
};

// What the step keeps for this frame's drawing.
struct FlareFrame {
    float brightness = 0.25f;
    float scale = 1;
    bool drift = true;
    float angles[2] = {0, 0};  // scene_angles x and y as they were before the step wrote y
};

// The effect's state. It belongs to the effect type, not to an entry: a later FlareFX entry
// starts with what the earlier one left.
struct FlareFxState {
    GLuint texture = 0;
    GLuint quad_list = 0;  // one square of side 0.1 with its lower-left corner at the origin
    FlareCamera camera;
    float scale = 1;               // every sprite's size; changed only by the pulse
    bool drift = true;             // the figure rises with time; set by command code 0
    uint32_t last_pulse_time = 0;  // local time at which the current pulse began
    FlareFrame frame;
    // Sprites of the last frame's figure, for tests and benchmarks: those that add nothing, which
    // are never sent to GL, included.
    uint32_t sprites_drawn = 0;
};

extern FlareFxState flarefx;

// Registry handlers. The step runs the pulse and writes scene_angles y (which the next frame
// turns by); the unload deletes the texture and the list and puts the state back.
void flarefx_load();
void flarefx_unload();
void flarefx_enter();
void flarefx_step(uint32_t local_time);
void flarefx_draw(uint32_t local_time);
void flarefx_run_commands(uint32_t music_time, FxCommandTable& commands);

// One drawn frame: the step, then the draw.
inline void flarefx_render(uint32_t local_time) {
    flarefx_step(local_time);
    flarefx_draw(local_time);
}

// One frame's pulse at local time t: starts a new pulse when more than 100 ms (unsigned
// difference) have passed since the last one began, sets the scale while a pulse runs, and
// returns the sprites' brightness.
float flarefx_pulse(uint32_t local_time);

// The modelview matrix of one ring of sprites, kept on the CPU (column-major, as GL keeps it).
// Reading it back from GL once per sprite costs far more than the arithmetic; the translations
// here are worked out in the same single-precision steps as GL's own glTranslatef, so every
// sprite gets the very matrix the read-back would have given.
struct FlareSpace {
    GLfloat m[16];
};

// The current modelview matrix, read back once.
FlareSpace flare_space_from_gl();

// What glTranslatef does to a matrix: m = m x T(x, y, z), in the same float arithmetic.
void flare_space_translate(FlareSpace& space, float x, float y, float z);

// The matrix of one sprite facing the viewer, its lower-left corner at (x, y, z) of `space`, a
// square of side 0.1 x scale in eye units: the point's translation and bottom row are kept and
// every rotation and scale above it dropped, so the square is drawn in eye-space axes. `space` is
// moved to the point and back, with the rounding of a translation there and back.
void place_flare_sprite(FlareSpace& space, float x, float y, float z, float scale,
                        GLfloat sprite[16]);

// That sprite drawn on its own: GL's modelview matrix is left holding the sprite's matrix, so
// callers push before and pop after a run of sprites.
void draw_flare_sprite(FlareSpace& space, float x, float y, float z, float scale);
