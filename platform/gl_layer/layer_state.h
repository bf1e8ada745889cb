// The layer's one state: what GL 1.1 keeps (the attribute groups glPushAttrib saves, the matrix
// stacks, the current vertex attributes), the vertices of the primitive being specified, the
// display lists, and the program and buffers the layer draws with in the real context.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/gl_layer/real_gl.h"

namespace gl_layer {

constexpr int light_count = 8;
constexpr int modelview_depth = 32;
constexpr int projection_depth = 4;
constexpr int attribute_depth = 16;

struct Light {
    bool enabled = false;
    float ambient[4] = {0, 0, 0, 1};
    float diffuse[4] = {0, 0, 0, 1};
    float specular[4] = {0, 0, 0, 1};
    float eye_position[4] = {0, 0, 1, 0};  // transformed by the modelview when it was given
    float attenuation[3] = {1, 0, 0};
};

struct Material {
    float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    float specular[4] = {0, 0, 0, 1};
    float emission[4] = {0, 0, 0, 1};
    float shininess = 0;
};

// Everything glPushAttrib(GL_ALL_ATTRIB_BITS) saves that the layer keeps.
struct Attributes {
    // Light 0 alone is white by default.
    Attributes() {
        for (int i = 0; i < 3; ++i)
            lights[0].diffuse[i] = lights[0].specular[i] = 1;
    }
    bool lighting = false;
    bool colour_material = false;
    bool fog = false;
    bool depth_test = false;
    bool blend = false;
    bool cull_face = false;
    bool texture_2d = false;
    GLenum blend_source = GL_ONE;
    GLenum blend_destination = GL_ZERO;
    GLenum front_face = GL_CCW;
    GLenum cull_face_mode = GL_BACK;
    // Kept for its query only: the layer always interpolates colours, which is the same picture
    // for the one use of flat shading, primitives of one colour at every corner.
    GLenum shade_model = GL_SMOOTH;
    GLenum colour_material_mode = GL_AMBIENT_AND_DIFFUSE;
    Light lights[light_count];
    Material material;
    float scene_ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    GLenum fog_mode = GL_EXP;
    float fog_density = 1;
    float fog_start = 0;
    float fog_end = 1;
    float fog_colour[4] = {0, 0, 0, 0};
    float point_size = 1;
    int viewport[4] = {0, 0, 0, 0};
    float clear_colour[4] = {0, 0, 0, 0};
    GLenum matrix_mode = GL_MODELVIEW;
    GLenum texture_env_mode = GL_MODULATE;
    GLuint bound_texture = 0;
    float colour[4] = {1, 1, 1, 1};
    float normal[3] = {0, 0, 1};
    float texcoord[2] = {0, 0};
};

struct Matrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// One vertex as the shaders read it.
struct Vertex {
    float position[4];
    float colour[4];
    float normal[3];
    float texcoord[2];
};

// Which of a batch's attributes come from its vertices; the others are the current values when
// the batch is drawn (a display list's vertices that were given no colour take the caller's).
struct AttributeSources {
    bool colour = true;
    bool normal = true;
    bool texcoord = true;
};

struct DisplayList {
    std::vector<std::function<void()>> commands;  // state changes and draws, in order
    std::vector<Vertex> vertices;                 // every primitive's, uploaded at glEndList
    GLuint buffer = 0;
};

// Where the list being recorded stands: which attributes it has given so far.
struct Recording {
    GLuint list = 0;  // 0: not recording
    bool execute = false;
    AttributeSources given = {false, false, false};
    size_t batch_first = 0;
    AttributeSources batch_sources;
    struct Attributes attributes_before;  // given back at glEndList when only compiling
};

struct Program {
    GLuint id = 0;
    GLint modelview = -1, projection = -1, normal_matrix = -1, point_size = -1;
    GLint lighting = -1, colour_material = -1, scene_ambient = -1;
    GLint material_ambient = -1, material_diffuse = -1, material_specular = -1,
          material_emission = -1, shininess = -1;
    GLint light_on = -1, light_ambient = -1, light_diffuse = -1, light_specular = -1,
          light_position = -1, light_attenuation = -1;
    GLint texture_on = -1, texture_replace = -1, sampler = -1;
    GLint fog_on = -1, fog_mode = -1, fog_density = -1, fog_start = -1, fog_end = -1,
          fog_colour = -1;
};

// What the layer last set in the real GL. A sprite drawn from a list a thousand times a frame
// then costs its matrix and its draw, not a dozen calls that change nothing (each a crossing into
// JavaScript in the browser).
struct Applied {
    bool valid = false;  // false: nothing is known, everything is sent
    bool depth_test = false, blend = false, cull_face = false;
    GLenum blend_source = 0, blend_destination = 0, front_face = 0, cull_face_mode = 0;
    int viewport[4] = {0, 0, 0, 0};
    bool program_in_use = false;
    Matrix modelview, projection;  // as last sent
    bool matrices_sent = false;
    bool normal_matrix_sent = false;  // for the modelview last sent
    GLuint pointed_buffer = 0;        // the buffer and first vertex the arrays point into
    size_t pointed_first = 0;
    AttributeSources pointed_sources;
    bool pointed = false;
};

struct State {
    Attributes attributes;
    std::vector<Attributes> attribute_stack;
    std::vector<Matrix> modelview = std::vector<Matrix>(1);
    std::vector<Matrix> projection = std::vector<Matrix>(1);
    bool matrices_changed = true;
    bool attributes_changed = true;

    GLenum primitive = 0;  // the mode of glBegin; inside glBegin/glEnd while begun is true
    bool begun = false;
    std::vector<Vertex> vertices;  // of the primitive being specified outside a list

    std::map<GLuint, DisplayList> lists;
    GLuint next_list = 1;
    Recording recording;

    int unpack_alignment = 4;
    int pack_alignment = 4;
    GLenum error = 0;

    bool ready = false;  // the program and buffers below exist in the current context
    Program program;
    GLuint stream_buffer = 0;
    GLuint vertex_array = 0;
    Applied applied;  // what the real GL was last given, so only changes are sent
};

extern State state;

// The matrix stack glMatrixMode chose, and its top.
std::vector<Matrix>& current_stack();
Matrix& current_matrix();

// Records `command` into the list being compiled. True when the caller is to return without
// carrying the command out (GL_COMPILE); false when it is not recording or compiles and executes.
bool recorded(std::function<void()> command);

// Draws `count` vertices of `mode` (never GL_QUADS) from `buffer` at vertex `first` with the
// current state; attributes not in `sources` are the current ones.
void draw_vertices(GLenum mode, GLuint buffer, size_t first, size_t count,
                   AttributeSources sources);
// Draws vertices from memory through the stream buffer.
void draw_vertex_block(GLenum mode, const Vertex* vertices, size_t count);

// Makes the program and buffers in the current context when they are missing.
void make_ready();
// Sets the real GL's enables, blending, faces and viewport from the layer's attributes.
void apply_fixed_state();

// GL_QUADS as triangles in place: each four vertices become two triangles sharing the diagonal
// from the first corner to the third, as GL splits them.
void quads_to_triangles(std::vector<Vertex>& vertices, size_t first);

}  // namespace gl_layer
