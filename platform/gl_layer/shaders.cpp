// The sources of the layer's program (see shaders.h).
#include "platform/gl_layer/shaders.h"

namespace gl_layer {

const char* vertex_preamble() {
#ifdef __EMSCRIPTEN__
    return "#version 100\nprecision highp float;\n";
#else
    return "#version 330 core\n#define attribute in\n#define varying out\n";
#endif
}

const char* fragment_preamble() {
#ifdef __EMSCRIPTEN__
    return "#version 100\nprecision highp float;\n";
#else
    return "#version 330 core\n#define varying in\n#define texture2D texture\n"
           "out vec4 fragment_colour;\n#define gl_FragColor fragment_colour\n";
#endif
}

// Lighting as GL 1.1 lights a vertex with one-sided lighting and a viewer at infinity: emission,
// the scene's ambient light times the material's, and for each light its ambient part, the
// diffuse part by the angle to the light and, facing the light, the specular part by the
// half-way vector raised to the shininess; positional lights attenuate with distance. The sum is
// clamped, alpha is the diffuse material's.
const char* vertex_shader_source() {
    return R"(
attribute vec4 position;
attribute vec4 colour;
attribute vec3 normal;
attribute vec2 texcoord;

uniform mat4 modelview;
uniform mat4 projection;
uniform mat3 normal_matrix;
uniform float point_size;
uniform bool lighting;
uniform bool colour_material;
uniform vec4 scene_ambient;
uniform vec4 material_ambient;
uniform vec4 material_diffuse;
uniform vec4 material_specular;
uniform vec4 material_emission;
uniform float shininess;
uniform bool light_on[8];
uniform vec4 light_ambient[8];
uniform vec4 light_diffuse[8];
uniform vec4 light_specular[8];
uniform vec4 light_position[8];
uniform vec3 light_attenuation[8];

varying vec4 lit_colour;
varying vec2 texture_position;
varying float fog_distance;

vec4 lit(vec4 eye) {
    vec4 ambient = colour_material ? colour : material_ambient;
    vec4 diffuse = colour_material ? colour : material_diffuse;
    vec3 n = normal_matrix * normal;
    vec3 sum = material_emission.rgb + ambient.rgb * scene_ambient.rgb;
    for (int i = 0; i < 8; ++i) {
        if (!light_on[i])
            continue;
        vec3 to_light;
        float attenuation = 1.0;
        if (light_position[i].w != 0.0) {
            vec3 apart = light_position[i].xyz - eye.xyz;
            float d = length(apart);
            to_light = apart / d;
            vec3 k = light_attenuation[i];
            attenuation = 1.0 / (k.x + k.y * d + k.z * d * d);
        } else {
            to_light = normalize(light_position[i].xyz);
        }
        vec3 part = light_ambient[i].rgb * ambient.rgb;
        float facing = dot(n, to_light);
        if (facing > 0.0) {
            part += facing * light_diffuse[i].rgb * diffuse.rgb;
            vec3 half_way = normalize(to_light + vec3(0.0, 0.0, 1.0));
            float along = max(dot(n, half_way), 0.0);
            float highlight = along > 0.0 ? pow(along, shininess) : (shininess == 0.0 ? 1.0 : 0.0);
            part += highlight * light_specular[i].rgb * material_specular.rgb;
        }
        sum += attenuation * part;
    }
    return vec4(sum, diffuse.a);
}

void main() {
    vec4 eye = modelview * position;
    gl_Position = projection * eye;
    gl_PointSize = point_size;
    texture_position = texcoord;
    fog_distance = abs(eye.z);
    lit_colour = clamp(lighting ? lit(eye) : colour, 0.0, 1.0);
}
)";
}

// The texture environment (modulate or replace) and fog (linear, exp, exp2) by the distance from
// the eye plane.
const char* fragment_shader_source() {
    return R"(
uniform bool texture_on;
uniform bool texture_replace;
uniform sampler2D picture;
uniform bool fog_on;
uniform int fog_mode;
uniform float fog_density;
uniform float fog_start;
uniform float fog_end;
uniform vec4 fog_colour;

varying vec4 lit_colour;
varying vec2 texture_position;
varying float fog_distance;

void main() {
    vec4 colour = lit_colour;
    if (texture_on) {
        vec4 texel = texture2D(picture, texture_position);
        colour = texture_replace ? texel : colour * texel;
    }
    if (fog_on) {
        float f;
        if (fog_mode == 0)
            f = (fog_end - fog_distance) / (fog_end - fog_start);
        else if (fog_mode == 1)
            f = exp(-fog_density * fog_distance);
        else
            f = exp(-(fog_density * fog_distance) * (fog_density * fog_distance));
        colour.rgb = mix(fog_colour.rgb, colour.rgb, clamp(f, 0.0, 1.0));
    }
    gl_FragColor = colour;
}
)";
}

}  // namespace gl_layer
