// The modelview and projection stacks and what changes them, in GL's own single-precision steps
// (Mesa's order of sums), and the two GLU functions the effects use, built as GLU builds them:
// matrices the layer makes match the ones GL 1.1 makes to the last bit where it can.
#include <cmath>

#include "platform/gl_layer/gl_layer.h"
#include "platform/gl_layer/layer_state.h"

namespace gl_layer {

// Any mode other than GL_PROJECTION selects the modelview stack. The reference is to the stack
// itself, so the push and pop below change it in place.
std::vector<Matrix>& current_stack() {
    return state.attributes.matrix_mode == GL_PROJECTION ? state.projection : state.modelview;
}

// Marks the matrices as changed before the caller writes, so call it to modify the top and not
// merely to read it. The reference does not outlive a push or pop of that stack.
Matrix& current_matrix() {
    state.matrices_changed = true;
    return current_stack().back();
}

namespace {

// product = a x b, column-major, each element summed from the first term to the last.
Matrix multiplied(const Matrix& a, const float* b) {
    // Built apart from its inputs because multiply_current passes the top as `a` and then
    // overwrites it with the result.
    Matrix product;
    for (int row = 0; row < 4; ++row) {
        float a0 = a.m[row], a1 = a.m[4 + row], a2 = a.m[8 + row], a3 = a.m[12 + row];
        for (int column = 0; column < 4; ++column) {
            const float* bc = b + 4 * column;
            product.m[4 * column + row] = a0 * bc[0] + a1 * bc[1] + a2 * bc[2] + a3 * bc[3];
        }
    }
    return product;
}

// The new matrix goes on the right, so it acts on vertices before everything already on the stack.
void multiply_current(const float* m) {
    Matrix& top = current_matrix();
    top = multiplied(top, m);
}

// The rotation matrix of glRotate: the three axes exactly, any other axis normalised first.
Matrix rotation(float angle, float x, float y, float z) {
    Matrix r;
    float* m = r.m;
    // Worked out in double and rounded once. A quarter turn gives s = 1 but c about 6e-17, not
    // exactly 0.
    float s = float(std::sin(double(angle) * M_PI / 180.0));
    float c = float(std::cos(double(angle) * M_PI / 180.0));
    // Only the sign of z counts here, so no division adds rounding. With angle 90 and z = -2, m[1]
    // is -1 and m[4] is 1, which turns +x to -y.
    if (x == 0 && y == 0 && z != 0) {
        m[0] = c;
        m[5] = c;
        m[1] = z < 0 ? -s : s;
        m[4] = z < 0 ? s : -s;
        return r;
    }
    if (x == 0 && z == 0 && y != 0) {
        m[0] = c;
        m[10] = c;
        m[8] = y < 0 ? -s : s;
        m[2] = y < 0 ? s : -s;
        return r;
    }
    if (y == 0 && z == 0 && x != 0) {
        m[5] = c;
        m[10] = c;
        m[6] = x < 0 ? -s : s;
        m[9] = x < 0 ? s : -s;
        return r;
    }
    float length = std::sqrt(x * x + y * y + z * z);
    // An axis this short has no usable direction; r is still the identity, so the multiplication
    // leaves the top's transformation as it was.
    if (length <= 1.0e-4f)
        return r;
    x /= length;
    y /= length;
    z /= length;
    // The general axis-angle form. For 120 degrees about (1, 1, 1), one_c * x * x is 0.5 and c is
    // -0.5, so m[0] is 0 while m[1] is 1: x goes to y, up to rounding.
    float one_c = 1 - c;
    m[0] = one_c * x * x + c;
    m[4] = one_c * x * y - z * s;
    m[8] = one_c * z * x + y * s;
    m[1] = one_c * x * y + z * s;
    m[5] = one_c * y * y + c;
    m[9] = one_c * y * z - x * s;
    m[2] = one_c * z * x - y * s;
    m[6] = one_c * y * z + x * s;
    m[10] = one_c * z * z + c;
    return r;
}

void normalise(float v[3]) {
    float r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero instead of becoming NaN.
    if (r == 0)
        return;
    v[0] /= r;
    v[1] /= r;
    v[2] /= r;
}

// `out` must not be `a` or `b`, since out[0] is written before the later lines read a[0] and b[0].
void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace
}  // namespace gl_layer

using namespace gl_layer;

void gl_layer_MatrixMode(unsigned int mode) {
    // The recorded command calls this same function when the list runs, so matrix commands in a
    // list act on whichever stack is selected at that moment.
    if (recorded([=] { gl_layer_MatrixMode(mode); }))
        return;
    state.attributes.matrix_mode = mode;
}

void gl_layer_LoadIdentity() {
    if (recorded([] { gl_layer_LoadIdentity(); }))
        return;
    current_matrix() = Matrix{};
}

void gl_layer_LoadMatrixf(const float* m) {
    // The list may run long after the caller's array has gone, so the command holds its own
    // sixteen floats.
    Matrix copy;
    for (int i = 0; i < 16; ++i)
        copy.m[i] = m[i];
    if (recorded([=] { gl_layer_LoadMatrixf(copy.m); }))
        return;
    current_matrix() = copy;
}

void gl_layer_MultMatrixf(const float* m) {
    Matrix copy;
    for (int i = 0; i < 16; ++i)
        copy.m[i] = m[i];
    if (recorded([=] { gl_layer_MultMatrixf(copy.m); }))
        return;
    multiply_current(copy.m);
}

void gl_layer_MultMatrixd(const double* m) {
    float f[16];
    for (int i = 0; i < 16; ++i)
        f[i] = float(m[i]);
    // Recording happens in the float version, so nothing is recorded here.
    gl_layer_MultMatrixf(f);
}

void gl_layer_PushMatrix() {
    if (recorded([] { gl_layer_PushMatrix(); }))
        return;
    std::vector<Matrix>& stack = current_stack();
    size_t depth =
        state.attributes.matrix_mode == GL_PROJECTION ? projection_depth : modelview_depth;
    // The depth counts the bottom matrix: 31 modelview pushes succeed and the 32nd sets the error,
    // leaving the stack alone.
    if (stack.size() >= depth) {
        state.error = 0x0503;  // GL_STACK_OVERFLOW
        return;
    }
    // The new top equals the old one, so matrices_changed need not be set.
    stack.push_back(stack.back());
}

void gl_layer_PopMatrix() {
    if (recorded([] { gl_layer_PopMatrix(); }))
        return;
    std::vector<Matrix>& stack = current_stack();
    // The bottom matrix is never popped, which keeps back() valid everywhere.
    if (stack.size() <= 1) {
        state.error = 0x0504;  // GL_STACK_UNDERFLOW
        return;
    }
    stack.pop_back();
    // Set by hand, because the pop exposes a different top without going through current_matrix.
    state.matrices_changed = true;
}

void gl_layer_Translatef(float x, float y, float z) {
    if (recorded([=] { gl_layer_Translatef(x, y, z); }))
        return;
    float* m = current_matrix().m;
    // Multiplying by a translation changes only the last column, so it is done in place. If the
    // top scales by 2, moving x by 3 adds 6 to m[12].
    m[12] = m[0] * x + m[4] * y + m[8] * z + m[12];
    m[13] = m[1] * x + m[5] * y + m[9] * z + m[13];
    m[14] = m[2] * x + m[6] * y + m[10] * z + m[14];
    m[15] = m[3] * x + m[7] * y + m[11] * z + m[15];
}

void gl_layer_Translated(double x, double y, double z) {
    gl_layer_Translatef(float(x), float(y), float(z));
}

void gl_layer_Rotatef(float angle, float x, float y, float z) {
    if (recorded([=] { gl_layer_Rotatef(angle, x, y, z); }))
        return;
    multiply_current(rotation(angle, x, y, z).m);
}

void gl_layer_Scalef(float x, float y, float z) {
    if (recorded([=] { gl_layer_Scalef(x, y, z); }))
        return;
    float* m = current_matrix().m;
    for (int row = 0; row < 4; ++row) {
        m[row] *= x;
        m[4 + row] *= y;
        m[8 + row] *= z;
    }
}

void gl_layer_Ortho(double left, double right, double bottom, double top, double near_plane,
                    double far_plane) {
    float l = float(left), r = float(right), b = float(bottom), t = float(top);
    float n = float(near_plane), f = float(far_plane);
    // Compared after narrowing, since doubles that differ can become equal floats and the
    // divisions below would then be by zero.
    if (l == r || b == t || n == f) {
        state.error = 0x0501;  // GL_INVALID_VALUE
        return;
    }
    Matrix o;
    // For 0 to 640 across, m[0] is 0.003125 and m[12] is -1, so x = 640 lands on 1.
    o.m[0] = 2.0f / (r - l);
    o.m[12] = -(r + l) / (r - l);
    o.m[5] = 2.0f / (t - b);
    o.m[13] = -(t + b) / (t - b);
    o.m[10] = -2.0f / (f - n);
    o.m[14] = -(f + n) / (f - n);
    gl_layer_MultMatrixf(o.m);
}

void gl_layer_Perspective(double fovy, double aspect, double near_plane, double far_plane) {
    double radians = fovy / 2 * M_PI / 180;
    double depth = far_plane - near_plane;
    double sine = std::sin(radians);
    if (depth == 0 || sine == 0 || aspect == 0)
        return;
    double cotangent = std::cos(radians) / sine;
    // Starts from zeros, not the identity, because m[15] must be 0: with m[11] = -1, w becomes the
    // distance in front of the eye.
    double m[16] = {0};
    m[0] = cotangent / aspect;
    m[5] = cotangent;
    // With near 1 and far 3, m[10] is -2 and m[14] is -3, so z = -1 maps to -1 and z = -3 to 3 / 3
    // = 1 after the divide by w.
    m[10] = -(far_plane + near_plane) / depth;
    m[11] = -1;
    m[14] = -2 * near_plane * far_plane / depth;
    gl_layer_MultMatrixd(m);
}

void gl_layer_LookAt(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                     double centre_z, double up_x, double up_y, double up_z) {
    // Subtracted in double before narrowing, which keeps small differences between large
    // coordinates.
    float forward[3] = {float(centre_x - eye_x), float(centre_y - eye_y), float(centre_z - eye_z)};
    float up[3] = {float(up_x), float(up_y), float(up_z)};
    float side[3];
    // The order matters: side needs normalising because the given up may be of any length or
    // slant, and up is then rebuilt square to both, already of unit length.
    normalise(forward);
    cross(forward, up, side);
    normalise(side);
    cross(side, forward, up);
    Matrix m;
    // The axes fill the rows, which turns world directions into eye ones; forward is negated
    // because the eye looks down -z.
    m.m[0] = side[0];
    m.m[4] = side[1];
    m.m[8] = side[2];
    m.m[1] = up[0];
    m.m[5] = up[1];
    m.m[9] = up[2];
    m.m[2] = -forward[0];
    m.m[6] = -forward[1];
    m.m[10] = -forward[2];
    gl_layer_MultMatrixf(m.m);
    // Multiplied in last so that it acts on vertices first, moving the eye to the origin before
    // the turn.
    gl_layer_Translated(-eye_x, -eye_y, -eye_z);
}
