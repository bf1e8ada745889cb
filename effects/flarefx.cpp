#include "effects/flarefx.h"

#include <GL/glu.h>

#include <cmath>

#include "effects/flare_sprite.h"
#include "effects/sprite_batch.h"
#include "platform/frame.h"

FlareFxState flarefx;

namespace {

constexpr double flare_aspect = 1.3333333333333333;  // 640 / 480

// The helix: a runs from 0 in steps of this size while it stays below one turn. The step is
// added in double precision and stored back in single, which gives exactly 500 sprites a ring.
constexpr double helix_step = 0.012566368;
constexpr double helix_end = 6.283184;
constexpr int ring_count = 5;

constexpr uint32_t pulse_after = 14500;  // local time after which the sprites pulse
constexpr uint32_t pulse_length = 100;

void apply_camera(const FlareCamera& camera) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(camera.field_of_view, flare_aspect, camera.near_plane, camera.far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(camera.eye[0], camera.eye[1], camera.eye[2], camera.centre[0], camera.centre[1],
              camera.centre[2], camera.up[0], camera.up[1], camera.up[2]);
}

void compile_quad_list() {
    flarefx.quad_list = glGenLists(1);
    glNewList(flarefx.quad_list, GL_COMPILE);
    constexpr float side = flare_sprite_side_units;
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(1, 0);
    glVertex3f(side, 0, 0);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(1, 1);
    glVertex3f(side, side, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, side, 0);
    glEnd();
    glEndList();
}

// Where place_ring sends each sprite it places: drawn on its own, or into the frame's batch.
using SpriteSink = void (*)(FlareSpace& space, float x, float y, float z, float scale);

// One helix of sprites, climbing from y = -3 and winding `twist` times about the vertical axis
// at radius 3 x `radius`, each handed to `sink` in its colour. Where sin a is not positive the
// colour clamps to black and the sprite adds nothing: the texture is modulated by the colour (the
// texture environment GL starts with; no effect changes it, and the window's frame copy changes it
// only between a push and a pop of every attribute) and added to the frame. Such a sprite is not
// sent to GL at all, which halves the draws. The space still moves there and back, so the sprites
// after it are placed with the same rounding.
void place_ring(FlareSpace space, float radius, float twist, float brightness, float scale,
                SpriteSink sink) {
    // Sines, cosines and products in single precision; the climb 1.5 a - 3 in double.
    for (float a = 0; a < helix_end; a = float(a + helix_step)) {
        float wave = std::sin(a);
        glColor3f(wave * brightness, wave * brightness, wave * 0.25f);
        float x = 3 * radius * std::cos(a * twist), y = float(1.5 * a - 3),
              z = 3 * radius * std::sin(a * twist);
        if (wave > 0) {
            sink(space, x, y, z, scale);
        } else {
            flare_space_translate(space, x, y, z);
            flare_space_translate(space, -x, -y, -z);
            ++flarefx.sprites_drawn;
        }
    }
}

// The batch the frame's sprites go into when they are drawn as one (flarefx_draw).
SpriteBatch frame_batch;

void batch_flare_sprite(FlareSpace& space, float x, float y, float z, float scale) {
    GLfloat sprite[16];
    place_flare_sprite(space, x, y, z, scale, sprite);
    add_batch_sprite(frame_batch, sprite);
    ++flarefx.sprites_drawn;
}

// The ring's space: the figure's space turned about x and then, ring by ring faster, about y.
FlareSpace ring_space(const FlareFrame& frame, int ring) {
    glPushMatrix();
    glRotatef(frame.angles[0], 1, 0, 0);
    glRotatef(float(ring) * frame.angles[1] * 0.2f, 0, 1, 0);
    FlareSpace space = flare_space_from_gl();
    glPopMatrix();
    return space;
}

}  // namespace

FlareSpace flare_space_from_gl() {
    FlareSpace space;
    glGetFloatv(GL_MODELVIEW_MATRIX, space.m);
    return space;
}

void flare_space_translate(FlareSpace& space, float x, float y, float z) {
    // Column 3 becomes m0 x + m4 y + m8 z + m12, summed left to right, row by row, as GL's
    // translation does. The build keeps these from being fused into multiply-adds.
    GLfloat* m = space.m;
    m[12] = m[0] * x + m[4] * y + m[8] * z + m[12];
    m[13] = m[1] * x + m[5] * y + m[9] * z + m[13];
    m[14] = m[2] * x + m[6] * y + m[10] * z + m[14];
    m[15] = m[3] * x + m[7] * y + m[11] * z + m[15];
}

void place_flare_sprite(FlareSpace& space, float x, float y, float z, float scale,
                        GLfloat sprite[16]) {
    flare_space_translate(space, x, y, z);
    // The identity in the upper-left 3 x 3 block, then glScalef's scaling of the first three
    // columns, bottom row included.
    for (int i = 0; i < 16; ++i)
        sprite[i] = space.m[i];
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row)
            sprite[column * 4 + row] = row == column ? 1 : 0;
    }
    for (int i = 0; i < 12; ++i)
        sprite[i] *= scale;
    flare_space_translate(space, -x, -y, -z);
}

void draw_flare_sprite(FlareSpace& space, float x, float y, float z, float scale) {
    GLfloat sprite[16];
    place_flare_sprite(space, x, y, z, scale, sprite);
    glLoadMatrixf(sprite);
    glCallList(flarefx.quad_list);
    ++flarefx.sprites_drawn;
}

void flarefx_load() {
    flarefx.texture = load_flare_sprite_texture();
    flarefx.camera = FlareCamera{};
    glViewport(0, 0, frame_width(), frame_height());
    apply_camera(flarefx.camera);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glDisable(GL_DEPTH_TEST);
    compile_quad_list();
}

void flarefx_unload() {
    if (flarefx.texture)
        glDeleteTextures(1, &flarefx.texture);
    if (flarefx.quad_list)
        glDeleteLists(flarefx.quad_list, 1);
    flarefx = FlareFxState{};
}

void flarefx_enter() {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, flarefx.texture);
    apply_camera(flarefx.camera);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glDisable(GL_DEPTH_TEST);
}

float flarefx_pulse(uint32_t t) {
    float brightness = 0.25f;
    if (t <= pulse_after)
        return brightness;
    // Unsigned differences: a later entry whose local time is below the last pulse's start
    // wraps to a huge difference and begins a new pulse at once.
    if (uint32_t(t - flarefx.last_pulse_time) > pulse_length)
        flarefx.last_pulse_time = t;
    uint32_t d = t - flarefx.last_pulse_time;
    if (d < pulse_length) {
        brightness = 0.25f + 0.00225f * float(d);
        flarefx.scale = 2.5f - float(d) * 0.0025f * 1.5f;
    }
    return brightness;
}

void flarefx_step(uint32_t t) {
    FlareFrame& frame = flarefx.frame;
    frame.brightness = flarefx_pulse(t);
    frame.scale = flarefx.scale;
    frame.drift = flarefx.drift;
    frame.angles[0] = scene_angles[0];
    frame.angles[1] = scene_angles[1];
    scene_angles[1] = float(t) * 0.001f * -130.0f;
}

void flarefx_draw(uint32_t t) {
    const FlareFrame& frame = flarefx.frame;
    flarefx.sprites_drawn = 0;

    glPushMatrix();
    if (frame.drift)
        glTranslatef(0, float(t) * 0.001f * 0.25f - 3, 0);  // 3 units low, up 0.25 a second
    glEnable(GL_TEXTURE_2D);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_BLEND);

    // Radii shrink and twists grow and alternate in sense from ring to ring; inner rings spin
    // faster. The angle about y is the one this effect wrote in the previous frame.
    FlareSpace rings[ring_count];
    for (int ring = 1; ring <= ring_count; ++ring)
        rings[ring - 1] = ring_space(frame, ring);
    bool batched = sprite_batch_available();
    if (batched)
        begin_sprite_batch(frame_batch, flare_sprite_side_units);
    float radius = 0.25f;
    float twist = 1;
    for (const FlareSpace& space : rings) {
        if (batched) {
            place_ring(space, radius, twist, frame.brightness, frame.scale, batch_flare_sprite);
        } else {
            // One by one: the modelview is the sprite's, so push around the ring.
            glPushMatrix();
            place_ring(space, radius, twist, frame.brightness, frame.scale, draw_flare_sprite);
            glPopMatrix();
        }
        radius -= 0.03f;
        twist *= -1.5f;
    }
    if (batched)
        end_sprite_batch(frame_batch);

    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

void flarefx_run_commands(uint32_t music_time, FxCommandTable& commands) {
    // Applied on every frame of the window (both ends excluded); done flags are left alone.
    for (int slot = 0; slot < command_slots; ++slot) {
        // trunc, not a cast to int: a code too large for an int, or NaN, is just another code.
        bool drift_command = std::trunc(commands.code[slot]) == 0.0f;
        if (drift_command && commands.start[slot] < music_time && music_time < commands.end[slot])
            flarefx.drift = commands.param1[slot] == 1.0f;
        if (!commands.used[slot])
            break;
    }
}
