/*
 * Checks that draw_fullscreen_texture paints a picture upright over the whole viewport and leaves
 * the GL state as it found it. The fixture writes a colour and a grey JPEG into an archive of its
 * own, and each test decodes one of them, uploads it and draws it in the offscreen context. One
 * test compares the state read before and after the draw; the other two read the frame back and
 * compare pixels near its corners with the ramps in the pictures.
 */
#include <GL/gl.h>

#include <array>

#include "archive/extract.h"
#include "assets/images.h"
#include "platform/blocks.h"
#include "tests/support/gl_harness.h"
#include "tests/support/production_files.h"

namespace {

// Everything draw_fullscreen_texture touches, and a few things it must not.
struct GlSnapshot {
    std::array<GLboolean, 10> enabled;
    std::array<GLfloat, 4> colour;
    GLint bound_texture;
    GLint matrix_mode;
    std::array<GLfloat, 16> modelview, projection, texture_matrix;
    GLint front_face;
};

// enabled[i] holds the state of flags[i], so a flag added here needs a larger enabled array as
// well; both now hold 10.
constexpr GLenum flags[] = {
    GL_LIGHTING,   GL_COLOR_MATERIAL, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_2D,
    GL_DEPTH_TEST, GL_BLEND,          GL_CULL_FACE,     GL_ALPHA_TEST,    GL_FOG};

GlSnapshot snapshot() {
    GlSnapshot s{};
    for (size_t i = 0; i < std::size(flags); ++i)
        s.enabled[i] = glIsEnabled(flags[i]);
    glGetFloatv(GL_CURRENT_COLOR, s.colour.data());
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound_texture);
    glGetIntegerv(GL_MATRIX_MODE, &s.matrix_mode);
    glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview.data());
    glGetFloatv(GL_PROJECTION_MATRIX, s.projection.data());
    glGetFloatv(GL_TEXTURE_MATRIX, s.texture_matrix.data());
    glGetIntegerv(GL_FRONT_FACE, &s.front_face);
    return s;
}

void expect_same(const GlSnapshot& before, const GlSnapshot& after) {
    for (size_t i = 0; i < std::size(flags); ++i) {
        EXPECT_EQ(before.enabled[i], after.enabled[i]) << "flag 0x" << std::hex << flags[i];
    }
    // Floats are compared exactly: a matrix has to come back as the same 16 values, not as one
    // undone by arithmetic that is merely close.
    EXPECT_EQ(before.colour, after.colour);
    EXPECT_EQ(before.bound_texture, after.bound_texture);
    EXPECT_EQ(before.matrix_mode, after.matrix_mode);
    EXPECT_EQ(before.modelview, after.modelview);
    EXPECT_EQ(before.projection, after.projection);
    EXPECT_EQ(before.texture_matrix, after.texture_matrix);
    EXPECT_EQ(before.front_face, after.front_face);
}

// The texture upload every archive picture goes through: linear filters, level 0, no border.
GLuint upload_picture(const unsigned char* block, int width, int height, int bytes_per_pixel) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 is uploaded, and GL's default minifying filter needs mipmaps; without this line
    // the texture would be incomplete and not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The channel count doubles as the internal format: 1 means luminance and 3 means RGB. The
    // default unpack alignment of 4 adds no padding here, because rows of 512 and of 1536 bytes
    // both divide by 4.
    glTexImage2D(GL_TEXTURE_2D, 0, bytes_per_pixel, width, height, 0,
                 bytes_per_pixel == 1 ? GL_LUMINANCE : GL_RGB, GL_UNSIGNED_BYTE, block);
    return name;
}

class FullscreenTexture : public OffscreenGl {
protected:
    void SetUp() override {
        OffscreenGl::SetUp();
        archive_set_log_path(nullptr);
        dir_.write_archive({{"data\\layers\\FG_layer_1.jpg", make_jpeg(512, 512, false)},
                            {"data\\load\\loading.jpg", make_jpeg(512, 512, true)}});
    }

    GLuint load_texture(const char* entry, int bytes_per_pixel) {
        size_t size = size_t(512) * 512 * bytes_per_pixel;
        unsigned char* block = load_archive_image(entry, 512, 512, bytes_per_pixel);
        GLuint name = upload_picture(block, 512, 512, bytes_per_pixel);
        // glTexImage2D has copied the pixels by now, so the block can go back, with its full size:
        // 786432 bytes for three channels.
        free_block(block, size);
        return name;
    }

    ProductionDir dir_{"fullscreen", true};
};

TEST_F(FullscreenTexture, LeavesEveryTouchedSettingAsItWas) {
    GLuint picture = load_texture("data\\layers\\FG_layer_1.jpg", 3);
    GLuint other = 0;
    glGenTextures(1, &other);
    for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}) {
        for (bool on : {false, true}) {
            for (GLenum flag : flags)
                on ? glEnable(flag) : glDisable(flag);
            glColor4f(0.25f, 0.5f, 0.75f, 0.5f);
            // Loading left picture bound, so another name is bound here; otherwise a draw that did
            // not restore the binding would go unnoticed.
            glBindTexture(GL_TEXTURE_2D, other);
            glFrontFace(on ? GL_CW : GL_CCW);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // The three matrices get different values, none of them the identity, so one that was
            // reset or mixed up with another shows in the comparison.
            glOrtho(-2, 3, -4, 5, -6, 7);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glTranslatef(1, 2, 3);
            glRotatef(30, 0, 1, 0);
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            glScalef(2, 3, 4);
            // The mode under test is set last, since the matrix setup above changes it.
            glMatrixMode(mode);
            GlSnapshot before = snapshot();
            draw_fullscreen_texture(picture);
            SCOPED_TRACE(testing::Message() << "matrix mode 0x" << std::hex << mode << " flags "
                                            << (on ? "on" : "off"));
            expect_same(before, snapshot());
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
    }
    // Returns to GL's initial values, ending in modelview mode, so the last round's settings do
    // not reach later drawing.
    for (GLenum flag : flags)
        glDisable(flag);
    glFrontFace(GL_CCW);
    glColor4f(1, 1, 1, 1);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The picture covers the viewport upright: red grows to the right, green downwards. It does so
// also with clockwise front faces and back faces culled, as the loading screen draws it.
TEST_F(FullscreenTexture, DrawsThePictureUprightOverTheWholeViewport) {
    GLuint picture = load_texture("data\\layers\\FG_layer_1.jpg", 3);
    for (bool culled : {false, true}) {
        // Blue 255 is far from the picture's blue of 64, so an uncovered corner fails the check
        // below.
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glFrontFace(GL_CW);
        culled ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        draw_fullscreen_texture(picture);
        auto frame = read_frame();
        if (culled)
            save_frame(frame, "fullscreen_colour_picture");
        SCOPED_TRACE(culled ? "culled" : "not culled");
        // The samples lie a little inside the corners, with y counted downwards from the top row.
        Rgb top_left = pixel_at(frame, 2, 2), top_right = pixel_at(frame, 637, 2);
        Rgb bottom_left = pixel_at(frame, 2, 477), bottom_right = pixel_at(frame, 637, 477);
        EXPECT_LT(top_left.r, 16);
        EXPECT_LT(top_left.g, 16);
        EXPECT_GT(top_right.r, 240);
        EXPECT_LT(top_right.g, 16);
        EXPECT_LT(bottom_left.r, 16);
        EXPECT_GT(bottom_left.g, 240);
        EXPECT_GT(bottom_right.r, 240);
        EXPECT_GT(bottom_right.g, 240);
        for (Rgb corner : {top_left, top_right, bottom_left, bottom_right}) {
            EXPECT_NEAR(corner.b, 64, 8);  // no clear colour shows through anywhere
        }
    }
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
}

TEST_F(FullscreenTexture, GreyLoadingPictureShowsAsLuminance) {
    GLuint picture = load_texture("data\\load\\loading.jpg", 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_fullscreen_texture(picture);
    auto frame = read_frame();
    save_frame(frame, "fullscreen_grey_picture");
    Rgb top_left = pixel_at(frame, 2, 2), bottom_right = pixel_at(frame, 637, 477);
    EXPECT_LT(top_left.r, 8);
    // The grey ramp ends at 253 in the last pixel; just inside the corner it is slightly darker,
    // hence 252.
    EXPECT_NEAR(bottom_right.r, 252, 6);
    EXPECT_EQ(bottom_right.r, bottom_right.g);
    EXPECT_EQ(bottom_right.g, bottom_right.b);
}

}  // namespace
