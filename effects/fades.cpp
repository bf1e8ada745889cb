#include "effects/fades.h"

void draw_fade_quad(float level, GLenum src_factor, GLenum dst_factor) {
    // Screen pixels: x from 0 at the left to 640, y from 0 at the top to 480.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 640, 480, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);

    glBlendFunc(src_factor, dst_factor);
    glEnable(GL_BLEND);
    glColor3f(level, level, level);
    glBegin(GL_TRIANGLE_STRIP);
    glVertex2i(0, 480);
    glVertex2i(0, 0);
    glVertex2i(640, 480);
    glVertex2i(640, 0);
    glEnd();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);

    // Projection first, then modelview, so the modelview matrix is current afterwards.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

float fade_ramp(uint32_t local_time) {
    // Before the entry's start, and past its first second, the unsigned difference wraps to a
    // huge value: GL clamps the level, so the fade shows its t = 0 look again there.
    return float(uint32_t(1000u - local_time)) * 0.001f;
}

// The additive pair adds the level to every channel; the multiplicative pair scales every channel.
void fade_from_white_draw(uint32_t local_time) {
    draw_fade_quad(fade_ramp(local_time), GL_ONE, GL_ONE);
}

void fade_to_white_draw(uint32_t local_time) {
    draw_fade_quad(1.0f - fade_ramp(local_time), GL_ONE, GL_ONE);
}

void fade_from_black_draw(uint32_t local_time) {
    draw_fade_quad(1.0f - fade_ramp(local_time), GL_DST_COLOR, GL_ZERO);
}

void fade_to_black_draw(uint32_t local_time) {
    draw_fade_quad(fade_ramp(local_time), GL_DST_COLOR, GL_ZERO);
}

void flash_draw(uint32_t /*local_time*/) {
    // The clear colour stays white; play_frame sets it back to black at the start of each frame.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}
