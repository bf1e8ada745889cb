#include "assets/images.h"

#include <cstdio>

#include "app/blocks.h"

// Until JPEG decoding lands every picture is black: the blocks have the layout the caller asked for.
unsigned char* load_archive_image(const char* /*entry_name*/, uint32_t width, uint32_t height,
                                  uint32_t bytes_per_pixel) {
    return static_cast<unsigned char*>(alloc_zeroed(size_t(width) * height * bytes_per_pixel));
}

bool load_archive_picture(RgbPicture* picture, const char* /*entry_name*/) {
    *picture = RgbPicture{0, 0, nullptr};
    return false;
}

void draw_fullscreen_texture(GLuint texture) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, texture);

    // The picture's first row (t = 0) along the top edge of the viewport.
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 0);
    glVertex3f(-1, 1, -0.5f);
    glTexCoord2f(1, 0);
    glVertex3f(1, 1, -0.5f);
    glTexCoord2f(0, 1);
    glVertex3f(-1, -1, -0.5f);
    glTexCoord2f(1, 1);
    glVertex3f(1, -1, -0.5f);
    glEnd();

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();  // also restores the matrix mode of the caller
}
