// Building meshes for the production's models, in viewer coordinates: x to the right, y up and z
// towards the viewer, faces counter-clockwise seen from outside. to_model_file turns a mesh into
// the file's coordinates for the 3DS writer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "content/models/writer3ds.h"

struct Vec2 {
    float u, v;
};

struct Vec3 {
    float x, y, z;
};

inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, float k) {
    return {a.x * k, a.y * k, a.z * k};
}
float dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
float length(Vec3 a);
Vec3 normalise(Vec3 a);
// Turns p about the y axis (up) and the x axis (right) by angles in radians.
Vec3 rotate_y(Vec3 p, float angle);
Vec3 rotate_x(Vec3 p, float angle);

struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec2> uvs;  // one per position
    std::vector<std::array<uint32_t, 3>> faces;

    uint32_t add_vertex(Vec3 p, Vec2 uv = {0, 0});
    void add_triangle(uint32_t a, uint32_t b, uint32_t c) { faces.push_back({a, b, c}); }
    // A quad a, b, c, d counter-clockwise, as two triangles.
    void add_quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    // A flat triangle with vertices of its own (sharp edges under the reader's normals).
    void add_facet(Vec3 a, Vec3 b, Vec3 c);
    void append(const Mesh& other);
    void transform(const std::function<Vec3(Vec3)>& change);
};

// A surface over (u, v) in [0, 1] x [0, 1] sampled on columns x rows cells. Wrapping joins the
// last column (row) to the first, sharing their vertices; otherwise a seam column is added so
// the mapping coordinates run from 0 to 1.
Mesh grid_surface(int columns, int rows, bool wrap_u, bool wrap_v,
                  const std::function<Vec3(float u, float v)>& point);

// The signed volume that the faces enclose: positive when they face outward.
float signed_volume(const Mesh& mesh);
// Reverses every face of a closed mesh whose faces point inward.
void orient_outward(Mesh& mesh);
void flip_faces(Mesh& mesh);

// A light in viewer coordinates around the model.
struct ViewLight {
    Vec3 position;
    Vec3 colour;
};

struct ModelLook {
    std::string object_name;
    std::string map_name;  // empty: untextured
    float scale_s = 1, scale_t = 1;
    std::vector<ViewLight> lights;
};

// The mesh in file coordinates: (x, y, z) in viewer terms become (-x, -z, y), which the reader's
// exchange of the second and third coordinates turns back into (-x, y, -z), a half turn about
// the up axis so that the model faces the camera that looks along +z. The face order is
// reversed with the mirror so that faces stay counter-clockwise seen from outside in the file.
ModelFile to_model_file(const Mesh& mesh, const ModelLook& look);
