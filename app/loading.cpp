/*
 * Makes, draws and deletes the one texture of the loading screen, whose name is kept in
 * loading_texture between the calls. The load comes before the first draw, and the bar's length is
 * read from load_progress afresh at each draw.
 */
#include "app/loading.h"

#include "assets/images.h"
#include "assets/read_ahead.h"
#include "platform/blocks.h"
#include "platform/window.h"
#include "timeline/shell.h"

GLuint loading_texture;

namespace {

constexpr uint32_t loading_picture_size = 512;
constexpr size_t loading_picture_bytes = loading_picture_size * loading_picture_size;
constexpr const char* loading_picture_entry = "data\\load\\loading.jpg";

// A flat rectangle at z = 0, as a strip: (left, top), (right, top), (left, bottom), (right,
// bottom).
void draw_bar_rectangle(float red, float green, float blue, float left, float right, float top,
                        float bottom) {
    glColor3f(red, green, blue);
    glBegin(GL_TRIANGLE_STRIP);
    glVertex3f(left, top, 0);
    glVertex3f(right, top, 0);
    glVertex3f(left, bottom, 0);
    glVertex3f(right, bottom, 0);
    glEnd();
}

}  // namespace

// Goes by the same constants as load_loading_picture, so that the picture announced is the one
// asked for later.
void announce_loading_picture_read() {
    read_ahead_picture(loading_picture_entry,
                       PictureLayout{loading_picture_size, loading_picture_size, 1},
                       PictureVoice::said);
}

void load_loading_picture() {
    glGenTextures(1, &loading_texture);
    unsigned char* pixels =
        load_archive_image(loading_picture_entry, loading_picture_size, loading_picture_size, 1);
    // Rows of 512 single bytes are 4-byte aligned already; the default unpack alignment serves.
    upload_picture_texture(loading_texture, loading_picture_size, loading_picture_size, 1, pixels);
    // The size is 512 * 512 * 1 = 262144 bytes, one byte a texel; it has to follow a change of the
    // size or of the channel count.
    free_block(pixels, loading_picture_bytes);
}

void unload_loading_picture() {
    if (loading_texture)
        glDeleteTextures(1, &loading_texture);
    // With the name back at 0, a second unload deletes nothing.
    loading_texture = 0;
}

void draw_loading_screen() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glFrontFace(GL_CW);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);

    draw_fullscreen_texture(loading_texture);

    // From an identity matrix these three calls take x to 1.1x + 0.1 and y to 1.2(y - 0.7): the
    // frame spans -0.89 to 0.87 across, centred at -0.84 in height. The depth test is off and all
    // three rectangles lie at z = 0, so their order alone puts the trough over the frame and the
    // fill over the trough.
    glTranslatef(0.1f, 0, 0);
    glScalef(1.1f, 1.2f, 1);
    glTranslatef(0, -0.7f, 0);
    draw_bar_rectangle(0.8f, 0.8f, 0.8f, -0.9f, 0.7f, 0.03f, -0.03f);  // frame
    draw_bar_rectangle(0, 0, 0, -0.89f, 0.69f, 0.025f, -0.025f);       // trough
    // The fill is not clamped: a progress beyond 0.71 draws past the trough and the frame.
    draw_bar_rectangle(0.8f, 0.8f, 0.8f, -0.88f, load_progress - 0.02f, 0.015f, -0.015f);

    glPopMatrix();
    swap_frame();
}
