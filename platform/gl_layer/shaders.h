// The layer's one program: GL 1.1's per-vertex transform, lighting and colour clamp in the vertex
// shader; texture environment and fog in the fragment shader. Written once in GLSL ES 1.00 and
// given a preamble that lets the core profile's GLSL read it too.
#pragma once

namespace gl_layer {

// Attribute locations, bound before linking.
enum : unsigned {
    attribute_position = 0,
    attribute_colour = 1,
    attribute_normal = 2,
    attribute_texcoord = 3,
};

const char* vertex_shader_source();
const char* fragment_shader_source();
// The lines before either source: the version and the words that differ between the dialects.
const char* vertex_preamble();
const char* fragment_preamble();

}  // namespace gl_layer
