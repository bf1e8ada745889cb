#include "effects/rtt.h"

#include <cmath>
#include <cstring>

#include "platform/blocks.h"
#include "platform/frame.h"

RttState rtt;

namespace {

constexpr size_t rtt_blank_bytes = size_t(rtt_picture_width) * rtt_picture_height * 4 * 4;
constexpr size_t warp_grid_bytes = warp_capacity * sizeof(WarpVertex);
constexpr int advancing_rows = warp_rows - 1;  // the top row never moves
constexpr double warp_radius = 0.04;           // device units each vertex circles by

void create_texture() {
    // Four components of unsigned ints: 2 MiB of zeros, every texel black with alpha 0.
    void* blank = alloc_zeroed(rtt_blank_bytes);
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &rtt.texture);
    glBindTexture(GL_TEXTURE_2D, rtt.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, rtt_picture_width, rtt_picture_height, 0, GL_RGBA,
                 GL_UNSIGNED_INT, blank);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glDisable(GL_TEXTURE_2D);
    free_block(blank, rtt_blank_bytes);
}

void fill_grid() {
    // Kept for the whole run; a second load (a second capture in one process) fills it again.
    if (!rtt.grid)
        rtt.grid = static_cast<WarpVertex*>(alloc_zeroed(warp_grid_bytes));
    for (int row = 0; row < warp_rows; ++row) {
        // 3.141592 and 4.712388 as written, not pi and 3 pi / 2: the top row's phase is a
        // little off -pi, and row 16's a little off 0.
        double row_fraction = row * double(0.041666668f);
        float base_phase = float(3.141592 * std::sin(4.712388 * row_fraction));
        for (int column = 0; column < warp_columns; ++column) {
            WarpVertex& v = warp_vertex(row, column);
            v.x = float(column - 24) * 0.041666668f;
            v.y = float(row - 12) * 0.083333336f;
            v.s = float(column) * -0.020833334f;
            v.t = float(row) * -0.041666668f;
            v.phase = base_phase;
            v.base_phase = base_phase;
        }
    }
}

// Whether there is a picture to warp: the current entry's, unless there is none yet or the
// current entry is this effect itself; then the warp shows a black picture rather than call
// itself.
bool has_picture_source() {
    if (current_step == nullptr || current_draw == nullptr || current_draw == rtt_draw)
        return false;
    return current_entry_draw != rtt_draw;
}

// Whether the corner goes into the texture through memory: on Mesa's CPU rasterisers only.
// llvmpipe copies a frame into a texture through its blitter, whose shaders Mesa never keeps in its
// shader cache, so the first RTT frame of every run compiled them (about 100 ms); there the drawing
// has finished anyway when the copy reads it. A GPU keeps the copy inside GL, where a read-back
// would wait for the GPU to finish the frame; so does the fixed-function layer (the browser's
// WebGL), whatever it runs on.
bool corner_through_memory() {
#ifdef SARVENITH_GL_OVER_LAYER
    return false;
#else
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
#endif
}

// The corner into the texture, as an 8-bit RGBA image of its size.
//
// Why the bytes are the same either way: the frame has 8 bits a channel (a frame without alpha
// reads back, and copies, alpha 1) and nothing sets a pixel transfer, so the read-back as GL_RGBA /
// GL_UNSIGNED_BYTE gives its bytes unchanged, and glTexImage2D with the same format and type stores
// them unchanged in an 8-bit RGBA texture (rows of whole RGBA pixels need no padding under any pack
// or unpack alignment). The copy gives those bytes too: unsigned normalised 8-bit to float and back
// is exact. The texture keeps its object's filters.
void capture_frame() {
    int width = frame_pixels(rtt_picture_width), height = frame_pixels(rtt_picture_height);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, rtt.texture);
    if (rtt.corner_through_memory) {
        rtt.corner.resize(size_t(width) * size_t(height) * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rtt.corner.data());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     rtt.corner.data());
    } else {
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0);
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void advance_phases(uint32_t t) {
    for (int i = 0; i < advancing_rows * warp_columns; ++i)
        rtt.grid[i].phase = float(rtt.grid[i].base_phase + t * 0.01);
}

void send_vertex(const WarpVertex& v) {
    glTexCoord2f(v.s, v.t);
    glVertex2f(float(v.x + warp_radius * std::sin(double(v.phase))),
               float(v.y + warp_radius * std::cos(double(v.phase))));
}

void draw_grid() {
    glBegin(GL_TRIANGLES);
    for (int row = 0; row < advancing_rows; ++row) {
        for (int column = 0; column + 1 < warp_columns; ++column) {
            const WarpVertex& l0 = warp_vertex(row, column);
            const WarpVertex& l1 = warp_vertex(row, column + 1);
            const WarpVertex& u0 = warp_vertex(row + 1, column);
            const WarpVertex& u1 = warp_vertex(row + 1, column + 1);
            send_vertex(u0);
            send_vertex(l1);
            send_vertex(l0);
            send_vertex(l1);
            send_vertex(u0);
            send_vertex(u1);
        }
    }
    glEnd();
}

}  // namespace

void push_pixel_ortho(unsigned width, unsigned height) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void pop_projection_and_modelview() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void rtt_load() {
    create_texture();
    rtt.corner_through_memory = corner_through_memory();
    fill_grid();
}

void rtt_unload() {
    if (rtt.texture)
        glDeleteTextures(1, &rtt.texture);
    if (rtt.grid)
        free_block(rtt.grid, warp_grid_bytes);
    rtt = RttState{};
}

void rtt_step(uint32_t /*local_time*/) {
    if (has_picture_source())
        current_step(current_local_time);
}

void rtt_draw(uint32_t t) {
    // The current entry draws its frame again, with its own matrices and state, into the corner.
    glViewport(0, 0, frame_pixels(rtt_picture_width), frame_pixels(rtt_picture_height));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (has_picture_source())
        current_draw(current_local_time);
    push_pixel_ortho(rtt_picture_width, rtt_picture_height);
    capture_frame();

    // The pushed matrices are overwritten here and popped at the end, which gives the captured
    // handler its own matrices back.
    glViewport(0, 0, frame_width(), frame_height());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glColor3f(1, 1, 1);
    glPushMatrix();
    advance_phases(t);
    draw_grid();
    glPopMatrix();
    pop_projection_and_modelview();
}

void rtt_run_commands(uint32_t music_time, FxCommandTable& commands) {
    // Marks due commands done and does nothing else.
    for (int slot = 0; slot < command_slots; ++slot) {
        if (!commands.done[slot] && commands.start[slot] <= music_time &&
            music_time < commands.end[slot])
            commands.done[slot] = 1;
        if (!commands.used[slot])
            break;
    }
}
