// The state GL 1.1 keeps and the effects set: enables, blending, faces, points, viewport and
// clearing, lights, material and fog, and the attribute stack that saves and restores them all.
#include "platform/gl_layer/gl_layer.h"
#include "platform/gl_layer/layer_state.h"

namespace gl_layer {
namespace {

// The switch `cap` names in the layer's attributes; null for one the layer does not keep.
bool* switch_for(GLenum cap) {
    Attributes& a = state.attributes;
    // Light names run consecutively from GL_LIGHT0, so the difference is the array index:
    // GL_LIGHT0 gives lights[0]. A light at or past light_count goes on to the switch and ends as
    // null.
    if (cap >= GL_LIGHT0 && cap < GL_LIGHT0 + light_count)
        return &a.lights[cap - GL_LIGHT0].enabled;
    switch (cap) {
        case GL_LIGHTING:
            return &a.lighting;
        case GL_COLOR_MATERIAL:
            return &a.colour_material;
        case GL_FOG:
            return &a.fog;
        case GL_DEPTH_TEST:
            return &a.depth_test;
        case GL_BLEND:
            return &a.blend;
        case GL_CULL_FACE:
            return &a.cull_face;
        case GL_TEXTURE_2D:
            return &a.texture_2d;
        default:
            return nullptr;  // texture generation, alpha test, scissor, normalize: never on here
    }
}

void set_switch(GLenum cap, bool on) {
    bool* flag = switch_for(cap);
    // A capability the layer does not keep is dropped without setting state.error.
    if (!flag)
        return;
    *flag = on;
    state.attributes_changed = true;
    // Enabling colour material takes the current colour into the material at once.
    if (cap == GL_COLOR_MATERIAL && on) {
        // The flag is already set here, and gl_layer_Color4f needs that: it copies the colour into
        // the material only while colour_material is on. Passing the current colour back leaves
        // the colour itself unchanged.
        const float* c = state.attributes.colour;
        gl_layer_Color4f(c[0], c[1], c[2], c[3]);
    }
}

void copy4(float* to, const float* from) {
    for (int i = 0; i < 4; ++i)
        to[i] = from[i];
}

}  // namespace
}  // namespace gl_layer

using namespace gl_layer;

void gl_layer_Enable(unsigned int cap) {
    // While a list is only compiled, recorded() keeps the call as a command and returns true, so
    // the state must not be touched before this test. With GL_COMPILE_AND_EXECUTE it keeps the
    // command and returns false, and the change happens now as well. With no list open it returns
    // false, which is how a replayed command takes effect.
    if (recorded([=] { gl_layer_Enable(cap); }))
        return;
    set_switch(cap, true);
}

void gl_layer_Disable(unsigned int cap) {
    if (recorded([=] { gl_layer_Disable(cap); }))
        return;
    set_switch(cap, false);
}

unsigned char gl_layer_IsEnabled(unsigned int cap) {
    // Answered at once, even while a list is recorded: enables that were only compiled have not
    // been applied, so they do not show here.
    bool* flag = switch_for(cap);
    return flag && *flag;
}

void gl_layer_BlendFunc(unsigned int source, unsigned int destination) {
    if (recorded([=] { gl_layer_BlendFunc(source, destination); }))
        return;
    state.attributes.blend_source = source;
    state.attributes.blend_destination = destination;
}

void gl_layer_FrontFace(unsigned int mode) {
    if (recorded([=] { gl_layer_FrontFace(mode); }))
        return;
    state.attributes.front_face = mode;
}

void gl_layer_ShadeModel(unsigned int mode) {
    if (recorded([=] { gl_layer_ShadeModel(mode); }))
        return;
    state.attributes.shade_model = mode;
}

void gl_layer_CullFace(unsigned int mode) {
    if (recorded([=] { gl_layer_CullFace(mode); }))
        return;
    state.attributes.cull_face_mode = mode;
}

// Polygons are always filled: the effects ask for nothing else.
void gl_layer_PolygonMode(unsigned int, unsigned int) {}

void gl_layer_PointSize(float size) {
    if (recorded([=] { gl_layer_PointSize(size); }))
        return;
    state.attributes.point_size = size;
    state.attributes_changed = true;
}

void gl_layer_Viewport(int x, int y, int width, int height) {
    if (recorded([=] { gl_layer_Viewport(x, y, width, height); }))
        return;
    // The rectangle lives in the attributes, so the attribute stack saves and restores it with the
    // rest.
    int* v = state.attributes.viewport;
    v[0] = x;
    v[1] = y;
    v[2] = width;
    v[3] = height;
}

void gl_layer_ClearColor(float r, float g, float b, float a) {
    if (recorded([=] { gl_layer_ClearColor(r, g, b, a); }))
        return;
    float colour[4] = {r, g, b, a};
    copy4(state.attributes.clear_colour, colour);
}

void gl_layer_Clear(unsigned int mask) {
    if (recorded([=] { gl_layer_Clear(mask); }))
        return;
    make_ready();
    // gl_layer_ClearColor only stores its colour. GL gets it here, just before the clear, so a
    // colour brought back by gl_layer_PopAttrib needs no GL call of its own.
    const float* c = state.attributes.clear_colour;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(mask);
}

// The mask is ignored and the whole Attributes value is saved, so the recorded command can pass 0.
void gl_layer_PushAttrib(unsigned int) {
    if (recorded([] { gl_layer_PushAttrib(0); }))
        return;
    // Tested before the push: a full stack keeps its entries and the call only sets the error. The
    // pop paired with a refused push then takes the entry of an outer one.
    if (state.attribute_stack.size() >= attribute_depth) {
        state.error = 0x0503;  // GL_STACK_OVERFLOW
        return;
    }
    state.attribute_stack.push_back(state.attributes);
}

// Every group comes back, the bound texture with them.
void gl_layer_PopAttrib() {
    if (recorded([] { gl_layer_PopAttrib(); }))
        return;
    if (state.attribute_stack.empty()) {
        state.error = 0x0504;  // GL_STACK_UNDERFLOW
        return;
    }
    // Read before the restore overwrites it, so the last test can compare: with texture 7 bound
    // and 3 saved, 3 is bound again; with 3 and 3 no call is made.
    GLuint bound = state.attributes.bound_texture;
    state.attributes = state.attribute_stack.back();
    state.attribute_stack.pop_back();
    state.attributes_changed = true;
    state.matrices_changed = true;
    if (state.attributes.bound_texture != bound)
        glBindTexture(GL_TEXTURE_2D, state.attributes.bound_texture);
}

void gl_layer_Lightfv(unsigned int light, unsigned int name, const float* params) {
    float copy[4] = {params[0], 0, 0, 0};
    // An attenuation is a single float, so only params[0] is read for it; for other names params
    // must point to four. The command captures the array by value, so a list does not depend on
    // the caller's memory.
    if (name != GL_CONSTANT_ATTENUATION && name != GL_LINEAR_ATTENUATION &&
        name != GL_QUADRATIC_ATTENUATION)
        copy4(copy, params);
    if (recorded([=] { gl_layer_Lightfv(light, name, copy); }))
        return;
    // Tested after recording, so a list keeps a call for a light out of range and ignores it on
    // replay. It also bounds the index below.
    if (light < GL_LIGHT0 || light >= GL_LIGHT0 + light_count)
        return;
    Light& l = state.attributes.lights[light - GL_LIGHT0];
    if (name == GL_AMBIENT)
        copy4(l.ambient, copy);
    else if (name == GL_DIFFUSE)
        copy4(l.diffuse, copy);
    else if (name == GL_SPECULAR)
        copy4(l.specular, copy);
    else if (name == GL_CONSTANT_ATTENUATION)
        l.attenuation[0] = copy[0];
    else if (name == GL_LINEAR_ATTENUATION)
        l.attenuation[1] = copy[0];
    else if (name == GL_QUADRATIC_ATTENUATION)
        l.attenuation[2] = copy[0];
    else if (name == GL_POSITION) {
        // Placed by the modelview in force now, as GL places it.
        const float* m = state.modelview.back().m;
        // The matrix is stored by columns, so a row's terms lie four apart. With a modelview that
        // only moves by -5 in z (m[14] = -5), position (1, 2, 3, 1) becomes (1, 2, -2, 1); with w
        // = 0 the move drops out. In a list this runs at replay, under the modelview of that
        // moment.
        for (int row = 0; row < 4; ++row)
            l.eye_position[row] = m[row] * copy[0] + m[4 + row] * copy[1] + m[8 + row] * copy[2] +
                                  m[12 + row] * copy[3];
    }
    state.attributes_changed = true;
}

void gl_layer_ColorMaterial(unsigned int, unsigned int mode) {
    if (recorded([=] { gl_layer_ColorMaterial(0, mode); }))
        return;
    state.attributes.colour_material_mode = mode;
    state.attributes_changed = true;
}

// Front and back share one material: lighting is one-sided.
void gl_layer_Materialfv(unsigned int face, unsigned int name, const float* params) {
    float copy[4] = {params[0], 0, 0, 0};
    if (name != GL_SHININESS)
        copy4(copy, params);
    if (recorded([=] { gl_layer_Materialfv(face, name, copy); }))
        return;
    // Dropped so that back values cannot overwrite the front's; GL_FRONT and GL_FRONT_AND_BACK
    // both write.
    if (face == GL_BACK)
        return;
    Material& m = state.attributes.material;
    // Separate tests, not an else chain: GL_AMBIENT_AND_DIFFUSE has to pass both this one and the
    // next.
    if (name == GL_AMBIENT || name == GL_AMBIENT_AND_DIFFUSE)
        copy4(m.ambient, copy);
    if (name == GL_DIFFUSE || name == GL_AMBIENT_AND_DIFFUSE)
        copy4(m.diffuse, copy);
    if (name == GL_SPECULAR)
        copy4(m.specular, copy);
    if (name == GL_EMISSION)
        copy4(m.emission, copy);
    if (name == GL_SHININESS)
        m.shininess = copy[0];
    state.attributes_changed = true;
}

void gl_layer_Materialf(unsigned int face, unsigned int name, float param) {
    // The pointer leads to one float, so name must be GL_SHININESS; any other makes
    // gl_layer_Materialfv read four.
    gl_layer_Materialfv(face, name, &param);
}

void gl_layer_Materiali(unsigned int face, unsigned int name, int param) {
    gl_layer_Materialf(face, name, float(param));
}

void gl_layer_Fogfv(unsigned int name, const float* params) {
    float copy[4] = {params[0], 0, 0, 0};
    // Only the colour has four values; the rest read params[0] alone, which lets gl_layer_Fogf
    // pass the address of its parameter for them.
    if (name == GL_FOG_COLOR)
        copy4(copy, params);
    if (recorded([=] { gl_layer_Fogfv(name, copy); }))
        return;
    Attributes& a = state.attributes;
    if (name == GL_FOG_MODE)
        a.fog_mode = GLenum(copy[0]);
    else if (name == GL_FOG_DENSITY)
        a.fog_density = copy[0];
    else if (name == GL_FOG_START)
        a.fog_start = copy[0];
    else if (name == GL_FOG_END)
        a.fog_end = copy[0];
    else if (name == GL_FOG_COLOR)
        copy4(a.fog_colour, copy);
    state.attributes_changed = true;
}

void gl_layer_Fogf(unsigned int name, float param) {
    gl_layer_Fogfv(name, &param);
}

void gl_layer_Fogi(unsigned int name, int param) {
    // A fog mode survives the trip through float, which holds integers up to 2^24 exactly:
    // GL_LINEAR, 9729, becomes 9729.0 and is cast back to 9729.
    gl_layer_Fogf(name, float(param));
}
