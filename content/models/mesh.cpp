/*
 * Builds indexed triangle meshes and turns them into the model file's layout. Shapes start as
 * grids, quads or loose facets, and can then be appended to one another or bent by a function.
 * Positions and uvs run in parallel, one uv per vertex, and faces refer to both by index. Winding
 * carries the outward direction, so it has to be settled before to_model_file, which converts axes
 * and winding together.
 */
#include "content/models/mesh.h"

#include <cmath>

float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(Vec3 a) {
    return std::sqrt(dot(a, a));
}

Vec3 normalise(Vec3 a) {
    float l = length(a);
    // A zero vector comes back as zero instead of dividing by zero.
    return l > 0 ? a * (1 / l) : Vec3{0, 0, 0};
}

// The angle is in radians; a quarter turn takes +z to +x.
Vec3 rotate_y(Vec3 p, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

Vec3 rotate_x(Vec3 p, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    return {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
}

uint32_t Mesh::add_vertex(Vec3 p, Vec2 uv) {
    positions.push_back(p);
    uvs.push_back(uv);
    return uint32_t(positions.size() - 1);
}

void Mesh::add_quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    add_triangle(a, b, c);
    add_triangle(a, c, d);
}

// The three corners are always new vertices, so a facet shares none with its neighbours even where
// positions coincide.
void Mesh::add_facet(Vec3 a, Vec3 b, Vec3 c) {
    uint32_t i = add_vertex(a);
    add_vertex(b);
    add_vertex(c);
    add_triangle(i, i + 1, i + 2);
}

void Mesh::append(const Mesh& other) {
    // Taken before the insertion: with 8 vertices already here, the other mesh's face 0, 1, 2
    // becomes 8, 9, 10.
    uint32_t base = uint32_t(positions.size());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
    for (auto f : other.faces)
        faces.push_back({f[0] + base, f[1] + base, f[2] + base});
}

void Mesh::transform(const std::function<Vec3(Vec3)>& change) {
    for (Vec3& p : positions)
        p = change(p);
}

Mesh grid_surface(int columns, int rows, bool wrap_u, bool wrap_v,
                  const std::function<Vec3(float u, float v)>& point) {
    Mesh mesh;
    // A wrapped direction has no closing row of its own: with 4 columns, index(4, j) is column 0
    // again, while an open grid stores a fifth.
    int across = wrap_u ? columns : columns + 1;
    int down = wrap_v ? rows : rows + 1;
    for (int j = 0; j < down; ++j)
        for (int i = 0; i < across; ++i) {
            float u = float(i) / float(columns), v = float(j) / float(rows);
            mesh.add_vertex(point(u, v), {u, v});
        }
    auto index = [&](int i, int j) { return uint32_t((j % down) * across + (i % across)); };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            mesh.add_quad(index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1));
    return mesh;
}

float signed_volume(const Mesh& mesh) {
    double volume = 0;
    // Six times the signed volume of the tetrahedron from the origin to the face; over a closed
    // mesh the parts outside cancel.
    for (auto f : mesh.faces)
        volume += dot(mesh.positions[f[0]], cross(mesh.positions[f[1]], mesh.positions[f[2]]));
    return float(volume / 6);
}

void flip_faces(Mesh& mesh) {
    for (auto& f : mesh.faces)
        std::swap(f[1], f[2]);
}

void orient_outward(Mesh& mesh) {
    // One sign decides for the whole mesh, so its faces must already agree among themselves.
    if (signed_volume(mesh) < 0)
        flip_faces(mesh);
}

static void put_file_position(std::vector<float>& out, Vec3 p) {
    out.push_back(-p.x);
    out.push_back(-p.z);
    out.push_back(p.y);
}

ModelFile to_model_file(const Mesh& mesh, const ModelLook& look) {
    ModelFile file;
    file.object_name = look.object_name;
    file.map_name = look.map_name;
    file.scale_s = look.scale_s;
    file.scale_t = look.scale_t;
    // Every vertex is kept, even if its faces are dropped below, so indices stay valid.
    for (Vec3 p : mesh.positions)
        put_file_position(file.vertices, p);
    for (auto f : mesh.faces) {
        // A face with two corners in one place (a sphere's pole, a cone's tip) has no direction:
        // it would only give its corners a normal of no length.
        Vec3 a = mesh.positions[f[0]], b = mesh.positions[f[1]], c = mesh.positions[f[2]];
        if (length(cross(b - a, c - a)) == 0)
            continue;
        file.faces.push_back(uint16_t(f[0]));
        // The axis change in put_file_position mirrors the shape, so two corners swap to keep the
        // faces pointing outward.
        file.faces.push_back(uint16_t(f[2]));
        file.faces.push_back(uint16_t(f[1]));
    }
    if (!look.map_name.empty())
        for (Vec2 uv : mesh.uvs) {
            file.uvs.push_back(uv.u);
            file.uvs.push_back(uv.v);
        }
    for (const ViewLight& light : look.lights) {
        std::vector<float> p;
        put_file_position(p, light.position);
        file.lights.push_back(
            {{p[0], p[1], p[2]}, {light.colour.x, light.colour.y, light.colour.z}});
    }
    return file;
}
