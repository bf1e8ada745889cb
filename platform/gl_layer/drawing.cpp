// Drawing through the layer's program: the program made in the current context, the state GL 1.1
// keeps turned into the program's uniforms and the real GL's own switches, and a batch of
// vertices drawn with them.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gl_layer/layer_state.h"
#include "platform/gl_layer/shaders.h"

namespace gl_layer {

namespace {

// The preamble and the source go in as two zero-ended strings, which GL reads as one text. A
// failed compile is reported on stderr and the shader's name is still returned, so the caller goes
// on to the link, which reports its own failure.
GLuint compiled_shader(GLenum kind, const char* preamble, const char* source) {
    GLuint shader = glCreateShader(kind);
    const char* parts[2] = {preamble, source};
    glShaderSource(shader, 2, parts, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = "";
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "GL layer: shader not compiled: %s\n", log);
    }
    return shader;
}

// Locations exist only once the program is linked, so this runs last in make_program. A name the
// linked program does not use gives -1, and the glUniform calls ignore that location without an
// error, so the senders need not test for it.
void find_uniforms(Program& p) {
    auto at = [&](const char* name) { return glGetUniformLocation(p.id, name); };
    p.modelview = at("modelview");
    p.projection = at("projection");
    p.normal_matrix = at("normal_matrix");
    p.point_size = at("point_size");
    p.lighting = at("lighting");
    p.colour_material = at("colour_material");
    p.scene_ambient = at("scene_ambient");
    p.material_ambient = at("material_ambient");
    p.material_diffuse = at("material_diffuse");
    p.material_specular = at("material_specular");
    p.material_emission = at("material_emission");
    p.shininess = at("shininess");
    p.light_on = at("light_on");
    p.light_ambient = at("light_ambient");
    p.light_diffuse = at("light_diffuse");
    p.light_specular = at("light_specular");
    p.light_position = at("light_position");
    p.light_attenuation = at("light_attenuation");
    p.texture_on = at("texture_on");
    p.texture_replace = at("texture_replace");
    p.sampler = at("picture");
    p.fog_on = at("fog_on");
    p.fog_mode = at("fog_mode");
    p.fog_density = at("fog_density");
    p.fog_start = at("fog_start");
    p.fog_end = at("fog_end");
    p.fog_colour = at("fog_colour");
}

void make_program() {
    Program& p = state.program;
    GLuint vertex = compiled_shader(GL_VERTEX_SHADER, vertex_preamble(), vertex_shader_source());
    GLuint fragment =
        compiled_shader(GL_FRAGMENT_SHADER, fragment_preamble(), fragment_shader_source());
    p.id = glCreateProgram();
    glAttachShader(p.id, vertex);
    glAttachShader(p.id, fragment);
    // Attribute locations take effect at the link, so they are bound before it. Fixed numbers let
    // point_attribute work from the constants without asking the program.
    glBindAttribLocation(p.id, attribute_position, "position");
    glBindAttribLocation(p.id, attribute_colour, "colour");
    glBindAttribLocation(p.id, attribute_normal, "normal");
    glBindAttribLocation(p.id, attribute_texcoord, "texcoord");
    glLinkProgram(p.id);
    GLint ok = 0;
    glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = "";
        glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
        std::fprintf(stderr, "GL layer: program not linked: %s\n", log);
    }
    // A shader still attached to a program is only marked for deletion; GL frees it when the
    // program goes.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    find_uniforms(p);
}

// The inverse of the modelview's upper 3 x 3, transposed: what turns normals into eye space.
// Normals are not rescaled or normalised after it, as GL 1.1 leaves them without GL_NORMALIZE.
void normal_matrix(const float* m, float out[9]) {
    // GL keeps matrices column by column, so the first row is read from elements 0, 4 and 8. The
    // translation in elements 12 to 14 is left out, as it must not move a direction.
    double a = m[0], b = m[4], c = m[8];
    double d = m[1], e = m[5], f = m[9];
    double g = m[2], h = m[6], i = m[10];
    double cofactor[9] = {e * i - f * h,    -(d * i - f * g), d * h - e * g,
                          -(b * i - c * h), a * i - c * g,    -(a * h - b * g),
                          b * f - c * e,    -(a * f - c * d), a * e - b * d};
    // Expanded along the first row. For a scale of (2, 1, 1) the diagonal cofactors are 1, 2, 2
    // and the determinant is 2, so the diagonal comes out as 0.5, 1, 1.
    double determinant = a * cofactor[0] + b * cofactor[1] + c * cofactor[2];
    // A flattened modelview, such as a scale by zero on one axis, has no inverse; dividing by 1
    // instead keeps infinities and NaNs out of the uniform.
    if (determinant == 0)
        determinant = 1;
    // (M^-1)^T = cofactor matrix / det; out is column-major: column k holds row k's cofactors.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            out[3 * column + row] = float(cofactor[3 * row + column] / determinant);
    }
}

// Compares bytes, not numbers: 0 and -0 count as different, which costs one needless send and
// nothing else.
bool same_matrix(const Matrix& a, const Matrix& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

// The matrices that changed since they were last sent; the normal matrix only while lighting
// needs it.
void send_matrices() {
    const Program& p = state.program;
    Applied& applied = state.applied;
    const Matrix& modelview = state.modelview.back();
    const Matrix& projection = state.projection.back();
    // Until the first send the copies in applied say nothing about the program, so both matrices
    // go out whatever the comparison would give.
    if (!applied.matrices_sent || !same_matrix(modelview, applied.modelview)) {
        glUniformMatrix4fv(p.modelview, 1, GL_FALSE, modelview.m);
        applied.modelview = modelview;
        // The normal matrix is derived from the modelview, so a new modelview makes the sent one
        // stale even if lighting is off now.
        applied.normal_matrix_sent = false;
    }
    if (!applied.matrices_sent || !same_matrix(projection, applied.projection)) {
        glUniformMatrix4fv(p.projection, 1, GL_FALSE, projection.m);
        applied.projection = projection;
    }
    applied.matrices_sent = true;
    // With lighting off the flag stays false. draw_vertices tests it as well as matrices_changed,
    // so switching lighting on later, with no matrix touched, still brings the draw here.
    if (state.attributes.lighting && !applied.normal_matrix_sent) {
        float normals[9];
        normal_matrix(modelview.m, normals);
        glUniformMatrix3fv(p.normal_matrix, 1, GL_FALSE, normals);
        applied.normal_matrix_sent = true;
    }
    state.matrices_changed = false;
}

// Gathers each quantity of all the lights into one flat array, as the uniform arrays take them.
// Light l starts at 4 * l, or 3 * l for attenuation: the third component of light 2's diffuse
// colour is at 4 * 2 + 2 = 10.
void send_lights(const Attributes& a) {
    const Program& p = state.program;
    GLint on[light_count];
    float ambient[4 * light_count], diffuse[4 * light_count], specular[4 * light_count],
        position[4 * light_count], attenuation[3 * light_count];
    for (int l = 0; l < light_count; ++l) {
        const Light& light = a.lights[l];
        on[l] = light.enabled;
        for (int i = 0; i < 4; ++i) {
            ambient[4 * l + i] = light.ambient[i];
            diffuse[4 * l + i] = light.diffuse[i];
            specular[4 * l + i] = light.specular[i];
            position[4 * l + i] = light.eye_position[i];
        }
        for (int i = 0; i < 3; ++i)
            attenuation[3 * l + i] = light.attenuation[i];
    }
    glUniform1iv(p.light_on, light_count, on);
    glUniform4fv(p.light_ambient, light_count, ambient);
    glUniform4fv(p.light_diffuse, light_count, diffuse);
    glUniform4fv(p.light_specular, light_count, specular);
    glUniform4fv(p.light_position, light_count, position);
    glUniform3fv(p.light_attenuation, light_count, attenuation);
}

// Turns GL's constant into the small number sent as fog_mode. Whatever is neither GL_LINEAR nor
// GL_EXP counts as GL_EXP2.
int fog_mode_number(GLenum mode) {
    return mode == GL_LINEAR ? 0 : mode == GL_EXP ? 1 : 2;
}

// Sends the whole set whenever any of it changed. The glUniform calls write to the program in use,
// so draw_vertices calls glUseProgram first.
void send_attributes() {
    const Program& p = state.program;
    const Attributes& a = state.attributes;
    glUniform1f(p.point_size, a.point_size);
    glUniform1i(p.lighting, a.lighting);
    glUniform1i(p.colour_material, a.colour_material);
    glUniform4fv(p.scene_ambient, 1, a.scene_ambient);
    glUniform4fv(p.material_ambient, 1, a.material.ambient);
    glUniform4fv(p.material_diffuse, 1, a.material.diffuse);
    glUniform4fv(p.material_specular, 1, a.material.specular);
    glUniform4fv(p.material_emission, 1, a.material.emission);
    glUniform1f(p.shininess, a.material.shininess);
    // While lighting is off the light arrays keep their old values in the program. Whoever
    // switches it on must set attributes_changed, or the lights are not sent.
    if (a.lighting)
        send_lights(a);
    // Texturing enabled with texture name 0 bound is sent as off.
    glUniform1i(p.texture_on, a.texture_2d && a.bound_texture != 0);
    glUniform1i(p.texture_replace, a.texture_env_mode == GL_REPLACE);
    // The sampler holds a texture unit's number, not a texture's name: unit 0.
    glUniform1i(p.sampler, 0);
    glUniform1i(p.fog_on, a.fog);
    glUniform1i(p.fog_mode, fog_mode_number(a.fog_mode));
    glUniform1f(p.fog_density, a.fog_density);
    glUniform1f(p.fog_start, a.fog_start);
    glUniform1f(p.fog_end, a.fog_end);
    glUniform4fv(p.fog_colour, 1, a.fog_colour);
    state.attributes_changed = false;
}

void switch_to(GLenum cap, bool on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// One attribute from the bound buffer, or the current value when the vertices carry none.
void point_attribute(GLuint location, int size, size_t offset, size_t first, bool from_vertices,
                     const float* current, bool already_pointed = false) {
    // Here already_pointed means the array set up by an earlier draw still holds, so the buffer
    // binding does not matter. Otherwise the right buffer must be bound now, because
    // glVertexAttribPointer takes it from the GL_ARRAY_BUFFER binding.
    if (from_vertices) {
        if (already_pointed)
            return;
        glEnableVertexAttribArray(location);
        // With a buffer bound, the pointer is a byte offset into it. Adding the first vertex here
        // is what lets glDrawArrays start at 0.
        glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(first * sizeof(Vertex) + offset));
        return;
    }
    if (!already_pointed)
        glDisableVertexAttribArray(location);
    // Components beyond size keep 0, 0, 0, 1, as GL fills in short attributes: a texcoord of (0.5,
    // 0.25) goes out as (0.5, 0.25, 0, 1).
    float value[4] = {0, 0, 0, 1};
    for (int i = 0; i < size; ++i)
        value[i] = current[i];
    glVertexAttrib4fv(location, value);
}

}  // namespace

// Does its work once, until state.ready is cleared again. It needs a current context, and both
// drawing functions call it before they touch any object it makes.
void make_ready() {
    if (state.ready)
        return;
    state.ready = true;
    make_program();
    glGenBuffers(1, &state.stream_buffer);
#ifndef __EMSCRIPTEN__
    // The core profile draws only with a vertex array object bound, and sizes points from the
    // vertex shader only when asked to.
    glGenVertexArrays(1, &state.vertex_array);
    glBindVertexArray(state.vertex_array);
    glEnable(GL_PROGRAM_POINT_SIZE);
#endif
    // A newly linked program has its uniforms at zero, so both groups are marked for sending on
    // the first draw.
    state.matrices_changed = true;
    state.attributes_changed = true;
}

// Calls the real GL only where the wanted state differs from the state last applied. This holds as
// long as nothing else changes these switches without updating applied or clearing applied.valid.
void apply_fixed_state() {
    const Attributes& a = state.attributes;
    Applied& applied = state.applied;
    bool all = !applied.valid;
    // The assignment in the argument records the new value and passes it on in one step.
    if (all || a.depth_test != applied.depth_test)
        switch_to(GL_DEPTH_TEST, applied.depth_test = a.depth_test);
    if (all || a.blend != applied.blend)
        switch_to(GL_BLEND, applied.blend = a.blend);
    if (all || a.cull_face != applied.cull_face)
        switch_to(GL_CULL_FACE, applied.cull_face = a.cull_face);
    if (all || a.blend_source != applied.blend_source ||
        a.blend_destination != applied.blend_destination) {
        glBlendFunc(a.blend_source, a.blend_destination);
        applied.blend_source = a.blend_source;
        applied.blend_destination = a.blend_destination;
    }
    if (all || a.front_face != applied.front_face)
        glFrontFace(applied.front_face = a.front_face);
    if (all || a.cull_face_mode != applied.cull_face_mode)
        glCullFace(applied.cull_face_mode = a.cull_face_mode);
    if (all || std::memcmp(a.viewport, applied.viewport, sizeof a.viewport) != 0) {
        glViewport(a.viewport[0], a.viewport[1], a.viewport[2], a.viewport[3]);
        std::memcpy(applied.viewport, a.viewport, sizeof a.viewport);
    }
    applied.valid = true;
}

// Draws count vertices of the buffer, starting at first. The program comes into use before any
// uniform is sent, and state and arrays are settled before the draw. An empty batch or buffer name
// 0 returns before anything is made or changed.
void draw_vertices(GLenum mode, GLuint buffer, size_t first, size_t count,
                   AttributeSources sources) {
    if (count == 0 || buffer == 0)
        return;
    make_ready();
    Applied& applied = state.applied;
    if (!applied.program_in_use) {
        glUseProgram(state.program.id);
        applied.program_in_use = true;
    }
    if (state.matrices_changed || (state.attributes.lighting && !applied.normal_matrix_sent))
        send_matrices();
    if (state.attributes_changed)
        send_attributes();
    apply_fixed_state();
    const Attributes& a = state.attributes;
    // The arrays are pointed anew only for another buffer, first vertex or choice of sources;
    // the current values standing in for missing arrays are sent every time, as they change
    // between draws (a sprite's colour).
    bool same_arrays = applied.pointed && applied.pointed_buffer == buffer &&
                       applied.pointed_first == first &&
                       applied.pointed_sources.colour == sources.colour &&
                       applied.pointed_sources.normal == sources.normal &&
                       applied.pointed_sources.texcoord == sources.texcoord;
    if (!same_arrays) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // Positions always come from the buffer, so the null current value is never read.
        point_attribute(attribute_position, 4, offsetof(Vertex, position), first, true, nullptr);
        applied.pointed_buffer = buffer;
        applied.pointed_first = first;
        applied.pointed_sources = sources;
        applied.pointed = true;
    }
    point_attribute(attribute_colour, 4, offsetof(Vertex, colour), first, sources.colour, a.colour,
                    same_arrays);
    point_attribute(attribute_normal, 3, offsetof(Vertex, normal), first, sources.normal, a.normal,
                    same_arrays);
    point_attribute(attribute_texcoord, 2, offsetof(Vertex, texcoord), first, sources.texcoord,
                    a.texcoord, same_arrays);
    // Starts at 0 because the pointers already begin at first: first 6 and count 3 draw the
    // buffer's vertices 6 to 8.
    glDrawArrays(mode, 0, GLsizei(count));
}

// Draws vertices from the caller's memory by way of the one stream buffer. glBufferData copies
// them, so the caller may reuse the memory on return.
void draw_vertex_block(GLenum mode, const Vertex* vertices, size_t count) {
    if (count == 0)
        return;
    // Needed before the bind, as the stream buffer's name is made here.
    make_ready();
    glBindBuffer(GL_ARRAY_BUFFER, state.stream_buffer);
    // Makes draw_vertices point the arrays anew, even if the last draw also used the stream buffer
    // from vertex 0.
    state.applied.pointed = false;
    // Replaces the buffer's whole store, so each block starts at offset 0 and may differ in size
    // from the last. Draws already issued still get the old contents.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(Vertex)), vertices, GL_STREAM_DRAW);
    draw_vertices(mode, state.stream_buffer, 0, count, AttributeSources{});
}

}  // namespace gl_layer
