// The fixed-function layer's own rules where no golden frame reaches them: what a display list
// takes from its caller and leaves behind, what glPushAttrib restores, quads, the texture
// environment's replace and the read-back's layouts. Drawn through the layer in the core-profile
// offscreen context (plain GL 1.1 calls, renamed by the layer's gl.h) and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/offscreen.h"

namespace {

class LayerState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(offscreen_open()) << "no core-profile OSMesa context";
        glViewport(0, 0, offscreen_width, offscreen_height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override { offscreen_close(); }

    // The pixel at the centre of the frame.
    std::vector<int> centre() {
        std::vector<uint8_t> rgb = offscreen_read_rgb();
        size_t at = (size_t(offscreen_height / 2) * offscreen_width + offscreen_width / 2) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

// A square over the whole viewport in device coordinates.
void whole_square(GLenum mode) {
    glBegin(mode);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    if (mode == GL_QUADS) {
        glVertex2f(1, 1);
        glVertex2f(-1, 1);
    } else {
        glVertex2f(-1, 1);
        glVertex2f(1, 1);
    }
    glEnd();
}

}  // namespace

// A list whose vertices carry no colour draws in the caller's colour; the colour a list gives
// stays current after it runs; compiling a list changes nothing current.
TEST_F(LayerState, DisplayListColours) {
    GLuint plain = glGenLists(2);
    GLuint coloured = plain + 1;
    glColor3f(0, 0, 1);
    glNewList(plain, GL_COMPILE);
    whole_square(GL_TRIANGLE_STRIP);
    glEndList();
    glNewList(coloured, GL_COMPILE);
    glBegin(GL_TRIANGLES);
    glColor3f(0, 1, 0);
    glVertex2f(-2, -2);
    glVertex2f(2, -2);
    glVertex2f(0, 2);
    glEnd();
    glEndList();

    struct Case {
        const char* what;
        float r, g, b;
        GLuint list;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"compiling left the colour blue", -1, 0, 0, plain, {0, 0, 255}},
        {"the caller's red", 1, 0, 0, plain, {255, 0, 0}},
        {"the list's own green", 1, 0, 0, coloured, {0, 255, 0}},
        {"green stays current after the list", -1, 0, 0, plain, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.r >= 0)
            glColor3f(c.r, c.g, c.b);
        glClear(GL_COLOR_BUFFER_BIT);
        glCallList(c.list);
        EXPECT_EQ(centre(), c.expected);
    }
    glDeleteLists(plain, 2);
}

// Quads are filled whole, and glPopAttrib brings back what glPushAttrib saw: blending off, the
// viewport, the texture environment.
TEST_F(LayerState, QuadsAndTheAttributeStack) {
    glColor3f(1, 1, 1);
    whole_square(GL_QUADS);
    EXPECT_EQ(centre(), (std::vector<int>{255, 255, 255}));

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ZERO);
    glViewport(0, 0, 1, 1);
    glPopAttrib();
    glColor3f(0.5f, 0.5f, 0.5f);
    whole_square(GL_QUADS);  // replaces the white: no blending, the whole viewport
    std::vector<int> grey = centre();
    EXPECT_NEAR(grey[0], 128, 1);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], offscreen_width);
}

// Modulate multiplies the texel by the colour; replace shows the texel alone. A luminance
// picture is grey with alpha one.
TEST_F(LayerState, TextureEnvironmentAndLuminance) {
    const uint8_t level = 200;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 1, 1, 1, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, &level);
    glEnable(GL_TEXTURE_2D);
    struct Case {
        GLint mode;
        int expected_red;
    };
    for (Case c : {Case{GL_MODULATE, 100}, Case{GL_REPLACE, 200}}) {
        SCOPED_TRACE(c.mode);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, c.mode);
        glColor3f(0.5f, 0.5f, 0.5f);
        glClear(GL_COLOR_BUFFER_BIT);
        whole_square(GL_TRIANGLE_STRIP);
        std::vector<int> pixel = centre();
        EXPECT_NEAR(pixel[0], c.expected_red, 1);
        EXPECT_EQ(pixel[0], pixel[2]);  // grey
    }
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &texture);
}

// The read-back packs rows as GL_PACK_ALIGNMENT says, in RGB and RGBA.
TEST_F(LayerState, ReadPixelsLayouts) {
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    struct Case {
        GLenum format;
        int alignment;
        size_t second_row;  // where the second row starts for a width of 3
    };
    for (Case c : {Case{GL_RGB, 1, 9}, Case{GL_RGB, 4, 12}, Case{GL_RGBA, 4, 12}}) {
        SCOPED_TRACE(c.second_row);
        std::vector<uint8_t> pixels(64, 7);
        glPixelStorei(GL_PACK_ALIGNMENT, c.alignment);
        glReadPixels(0, 0, 3, 2, c.format, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(pixels[0], 255);
        EXPECT_EQ(pixels[1], 0);
        EXPECT_EQ(pixels[c.second_row], 255);
        EXPECT_EQ(pixels[c.second_row + 1], 0);
    }
}
