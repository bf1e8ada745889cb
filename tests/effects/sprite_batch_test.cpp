// Sprite squares drawn as one batch give, byte for byte, the frame the same squares drawn one by
// one under their own modelview matrices give, and leave GL's state as they found it.
#include "effects/sprite_batch.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/flarefx.h"
#include "tests/support/gl_harness.h"

namespace {

// At three bytes a texel a row is 192 bytes, a multiple of 4, so the upload matches GL's default
// row alignment with no padding.
constexpr int glow_side = 64;

// A soft round glow, brightest in the middle, like the flare sprite.
std::vector<uint8_t> glow_texels() {
    std::vector<uint8_t> texels(glow_side * glow_side * 3);
    for (int y = 0; y < glow_side; ++y) {
        for (int x = 0; x < glow_side; ++x) {
            // The centre lies between texels 31 and 32, which keeps the glow symmetric. Texel (31,
            // 31) is 0.707 away, so fall is 0.978 and its bytes are 249, 243 and 195. The corners
            // are about 44.5 away, where the clamp at 0 keeps a negative value out of the
            // conversion to uint8_t.
            double dx = x - 31.5, dy = y - 31.5;
            double fall = std::max(0.0, 1 - std::sqrt(dx * dx + dy * dy) / 32);
            uint8_t* texel = texels.data() + (y * glow_side + x) * 3;
            texel[0] = uint8_t(255 * fall);
            texel[1] = uint8_t(255 * fall * fall);
            texel[2] = uint8_t(200 * fall);
        }
    }
    return texels;
}

// One square: its modelview matrix and its colour.
struct Square {
    GLfloat modelview[16];
    float colour[3];
};

enum class Camera { perspective, orthographic };

struct BatchCase {
    const char* name;
    Camera camera;
    float side;
    float scale;
    // Squares a ring for the perspective cases, squares in all for the orthographic ones.
    int count;
};

void PrintTo(const BatchCase& row, std::ostream* out) {
    *out << row.name;
}

// Five helices of camera-facing squares, placed and coloured as FlareFX places and colours them
// (each ring turned its own way, so some squares lie off the frame), `count` squares a ring.
std::vector<Square> helix_squares(const BatchCase& row) {
    std::vector<Square> squares;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, -2, 0, 0, 0, 0, 1, 0);
    float radius = 0.25f, twist = 1;
    for (int ring = 1; ring <= 5; ++ring) {
        // The push and pop make each ring turn from the camera's view alone; without them the
        // rotations would pile up from ring to ring. The space is taken before the pop, while the
        // ring's own rotation is in place.
        glPushMatrix();
        glRotatef(33.3f, 1, 0, 0);
        glRotatef(float(ring) * -250.1f, 0, 1, 0);
        FlareSpace space = flare_space_from_gl();
        glPopMatrix();
        for (int k = 0; k < row.count; ++k) {
            // The step is 2 pi / 500, so 500 squares make one full turn of the sine. The test
            // below drops the half where the wave isn't positive, k = 0 included, since those
            // squares would have no light to add.
            float a = float(k) * 0.012566368f;
            float wave = std::sin(a);
            if (wave <= 0)
                continue;
            float x = 3 * radius * std::cos(a * twist), y = float(1.5 * a - 3);
            float z = 3 * radius * std::sin(a * twist);
            Square square;
            place_flare_sprite(space, x, y, z, row.scale, square.modelview);
            square.colour[0] = square.colour[1] = wave * 0.3625f;
            square.colour[2] = wave * 0.25f;
            squares.push_back(square);
        }
        radius -= 0.03f;
        // The sign flips and the rate grows each time: 1, -1.5, 2.25, -3.375, 5.0625, so
        // neighbouring rings wind in opposite directions.
        twist *= -1.5f;
    }
    return squares;
}

// Squares over the 640 x 480 frame as TextWriter places them, some half off its edges.
std::vector<Square> word_squares(const BatchCase& row) {
    std::vector<Square> squares;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLfloat identity[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, identity);
    for (int k = 0; k < row.count; ++k) {
        // The integer division starts a new row every 37 squares. Columns run from -20 to 653.2,
        // and 1200 squares reach row 32 at 410.6.
        float x = float(k % 37) * 18.7f - 20, y = float(k / 37) * 13.3f - 15;
        Square square;
        std::memcpy(square.modelview, identity, sizeof identity);
        // Translating before scaling leaves the offset in pixels. At scale 3.4975 and side 25 the
        // first square starts at -20 - 34.975 = -54.975 and is 87.4 wide, so it crosses the left
        // edge.
        translate_as_gl(square.modelview, x - 10 * row.scale, y - 10 * row.scale, 0);
        scale_as_gl(square.modelview, row.scale);
        float grey = 0.2f + float(k % 7) * 0.1f;
        square.colour[0] = square.colour[1] = square.colour[2] = grey;
        squares.push_back(square);
    }
    return squares;
}

class SpriteBatchFrames : public OffscreenGl, public ::testing::WithParamInterface<BatchCase> {
protected:
    void SetUp() override {
        OffscreenGl::SetUp();
        std::vector<uint8_t> texels = glow_texels();
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Only level 0 is uploaded. GL's default minifying filter wants mipmaps, and without this
        // line the texture would be incomplete and the squares untextured.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, 3, glow_side, glow_side, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     texels.data());
        glEnable(GL_TEXTURE_2D);
        // With no depth test or culling, overlapping squares and squares seen from behind are
        // drawn too, and the additive blend sums them.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glBlendFunc(GL_ONE, GL_ONE);
        glEnable(GL_BLEND);
    }
    void TearDown() override {
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glDeleteTextures(1, &texture_);
        // Zero means no list was compiled, as glGenLists gives 0 only on failure.
        if (list_)
            glDeleteLists(list_, 1);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    // Leaves the modelview matrix current. The orthographic view has its origin at the top left
    // with y running down, one unit to a pixel.
    void set_camera(Camera camera) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (camera == Camera::perspective)
            gluPerspective(45, 640.0 / 480, 0.2, 100);
        else
            glOrtho(0, 640, 480, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
    }

    // The effects' list: one strip with its corners in their order.
    void compile_square(float side) {
        // The strip's two triangles share the diagonal from (0, 0) to (side, side). No colour is
        // compiled in, so the one set before each call tints the square.
        list_ = glGenLists(1);
        glNewList(list_, GL_COMPILE);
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

    std::vector<uint8_t> one_by_one(const std::vector<Square>& squares) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glPushMatrix();
        for (const Square& square : squares) {
            glColor3f(square.colour[0], square.colour[1], square.colour[2]);
            // This replaces the whole modelview matrix, so each square's matrix must already
            // include the camera.
            glLoadMatrixf(square.modelview);
            glCallList(list_);
        }
        glPopMatrix();
        return read_frame();
    }

    std::vector<uint8_t> batched(const std::vector<Square>& squares, float side) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        SpriteBatch batch;
        begin_sprite_batch(batch, side);
        for (const Square& square : squares) {
            // add_batch_sprite is passed no colour, so the current GL colour has to be set before
            // each call. The frame is read only after the batch has ended.
            glColor3f(square.colour[0], square.colour[1], square.colour[2]);
            add_batch_sprite(batch, square.modelview);
        }
        end_sprite_batch(batch);
        return read_frame();
    }

    GLuint texture_ = 0;
    GLuint list_ = 0;
};

// The word scales are 1 + 0.0025 x the milliseconds left, at 999 and at 1: a word just opened and
// one about to close.
const BatchCase batch_cases[] = {
    {"HelixUnscaled", Camera::perspective, 0.1f, 1, 500},
    {"HelixPulsing", Camera::perspective, 0.1f, 2.5f, 500},
    {"WordGrown", Camera::orthographic, 25, 3.4975f, 1200},
    {"WordHome", Camera::orthographic, 25, 1.0025f, 1200},
};

TEST_P(SpriteBatchFrames, EqualTheSquaresDrawnOneByOne) {
    const BatchCase& row = GetParam();
    set_camera(row.camera);
    std::vector<Square> squares =
        row.camera == Camera::perspective ? helix_squares(row) : word_squares(row);
    compile_square(row.side);
    // helix_squares leaves the camera's view on the modelview matrix; resetting it starts both
    // ways of drawing from the identity.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    std::vector<uint8_t> expected = one_by_one(squares);
    ASSERT_TRUE(sprite_batch_available());
    std::vector<uint8_t> drawn = batched(squares, row.side);
    save_frame(drawn, std::string("sprite_batch_") + row.name);
    // Two black frames would also be equal, so the reference must have more than 10000 nonzero
    // bytes of its 921600.
    long lit = 0;
    for (uint8_t byte : expected)
        lit += byte != 0;
    EXPECT_GT(lit, 10000) << "the squares should cover part of the frame";
    size_t differing = 0;
    for (size_t i = 0; i < drawn.size(); ++i)
        differing += drawn[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "bytes of the frame differ";
}

INSTANTIATE_TEST_SUITE_P(Cases, SpriteBatchFrames, ::testing::ValuesIn(batch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The batch gives back the matrices, the matrix mode and the shade model it found.
class SpriteBatchState : public OffscreenGl {};

TEST_F(SpriteBatchState, LeavesTheStateItFound) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, 640.0 / 480, 0.2, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.5f, -1, -3);
    GLfloat projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    // A mode other than the two matrices checked here, so a batch that switched to either and
    // didn't switch back would be caught.
    glMatrixMode(GL_TEXTURE);

    SpriteBatch batch;
    begin_sprite_batch(batch, 0.1f);
    glColor3f(0.25f, 0.5f, 0.75f);
    add_batch_sprite(batch, modelview);
    end_sprite_batch(batch);

    GLint mode = 0, shade = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(mode, GL_TEXTURE);
    EXPECT_EQ(shade, GL_SMOOTH);
    GLfloat projection_after[16], modelview_after[16], colour[4];
    glGetFloatv(GL_PROJECTION_MATRIX, projection_after);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview_after);
    glGetFloatv(GL_CURRENT_COLOR, colour);
    // The comparison is bitwise: the matrices must come back exactly, not merely close.
    EXPECT_EQ(std::memcmp(projection, projection_after, sizeof projection), 0);
    EXPECT_EQ(std::memcmp(modelview, modelview_after, sizeof modelview), 0);
    EXPECT_EQ(colour[2], 0.75f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

}  // namespace
