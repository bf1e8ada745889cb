#include "effects/sprite_batch.h"

namespace {

// The corners in the order of the effects' triangle strips, and the strip's two triangles as GL
// takes them apart: (0, 1, 2), then (2, 1, 3) for the second, odd one.
struct SquareCorner {
    float x, y;  // in units of the side
    float s, t;
};
constexpr SquareCorner strip_corners[4] = {{1, 0, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}};
constexpr int triangle_corners[6] = {0, 1, 2, 2, 1, 3};

}  // namespace

bool sprite_batch_available() {
    return !glIsEnabled(GL_LIGHTING) && !glIsEnabled(GL_FOG) && !glIsEnabled(GL_TEXTURE_GEN_S) &&
           !glIsEnabled(GL_TEXTURE_GEN_T);
}

void multiply_matrices_as_gl(const GLfloat a[16], const GLfloat b[16], GLfloat product[16]) {
    // Element (row, column) at column x 4 + row; each a sum of four products, left to right.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            product[column * 4 + row] = a[row] * b[column * 4] + a[4 + row] * b[column * 4 + 1] +
                                        a[8 + row] * b[column * 4 + 2] +
                                        a[12 + row] * b[column * 4 + 3];
        }
    }
}

void sprite_clip_position(const GLfloat mvp[16], float x, float y, GLfloat clip[4]) {
    // Column 0 times x, plus column 1 times y, plus column 2 times z = 0, plus column 3 times 1.
    for (int i = 0; i < 4; ++i)
        clip[i] = mvp[i] * x + mvp[4 + i] * y + mvp[8 + i] * 0.0f + mvp[12 + i] * 1.0f;
}

void translate_as_gl(GLfloat m[16], float x, float y, float z) {
    for (int i = 0; i < 4; ++i)
        m[12 + i] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i];
}

void scale_as_gl(GLfloat m[16], float s) {
    for (int i = 0; i < 12; ++i)
        m[i] *= s;
}

void begin_sprite_batch(SpriteBatch& batch, float side) {
    batch.side = side;
    glGetIntegerv(GL_MATRIX_MODE, &batch.matrix_mode);
    glGetFloatv(GL_PROJECTION_MATRIX, batch.projection);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Flat: each triangle's colour is its last corner's, as it is, with no interpolation. A
    // square drawn on its own takes the current colour as a constant; interpolated, the same
    // colour at every corner comes out a rounding step off here and there, where the depth
    // varies.
    glGetIntegerv(GL_SHADE_MODEL, &batch.shade_model);
    glShadeModel(GL_FLAT);
    glBegin(GL_TRIANGLES);
}

void add_batch_sprite(const SpriteBatch& batch, const GLfloat modelview[16]) {
    GLfloat mvp[16];
    multiply_matrices_as_gl(batch.projection, modelview, mvp);
    GLfloat clip[4][4];
    for (int corner = 0; corner < 4; ++corner) {
        const SquareCorner& c = strip_corners[corner];
        sprite_clip_position(mvp, c.x * batch.side, c.y * batch.side, clip[corner]);
    }
    for (int corner : triangle_corners) {
        glTexCoord2f(strip_corners[corner].s, strip_corners[corner].t);
        glVertex4f(clip[corner][0], clip[corner][1], clip[corner][2], clip[corner][3]);
    }
}

void end_sprite_batch(SpriteBatch& batch) {
    glEnd();
    glShadeModel(GLenum(batch.shade_model));
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GLenum(batch.matrix_mode));
}
