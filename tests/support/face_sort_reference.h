// The face sort as a plain selection sort, the reference the fast sort must match face for face,
// and meshes full of equal and nearly equal distances to compare them on (tests and benchmarks).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "assets/model3ds.h"
#include "effects/face_sort.h"

// Nearest face first; the best distance so far is stored as a float, ties keep the earlier face,
// and each pass swaps the picked face with the one in its place.
inline void plain_sort_faces_by_distance(Mesh3ds* mesh) {
    for (uint32_t i = 0; i < mesh->face_count; ++i) {
        uint32_t best = i;
        float best_distance = float(face_distance(mesh, i));
        for (uint32_t j = i + 1; j < mesh->face_count; ++j) {
            double distance = face_distance(mesh, j);
            if (distance < best_distance) {
                best = j;
                best_distance = float(distance);
            }
        }
        for (int corner = 0; corner < 3; ++corner)
            std::swap(mesh->faces[i * 3 + corner], mesh->faces[best * 3 + corner]);
    }
}

// A mesh whose arrays live in vectors; only vertices and faces are set.
class SortMesh {
public:
    SortMesh(std::vector<float> vertices, std::vector<uint16_t> faces)
        : vertices_(std::move(vertices)), faces_(std::move(faces)) {
        mesh_.vertex_count = uint32_t(vertices_.size() / 3);
        mesh_.face_count = uint32_t(faces_.size() / 3);
        mesh_.vertices = vertices_.data();
        mesh_.faces = faces_.data();
    }
    SortMesh(const SortMesh& other) : SortMesh(other.vertices_, other.faces_) {}
    SortMesh& operator=(const SortMesh&) = delete;

    Mesh3ds* mesh() { return &mesh_; }
    const std::vector<uint16_t>& faces() const { return faces_; }

private:
    std::vector<float> vertices_;
    std::vector<uint16_t> faces_;
    Mesh3ds mesh_{};
};

// `face_count` faces of three kinds: triangles of points on a small integer grid (many exactly
// equal distances), single points of a sphere of radius 2 taken three times (double distances
// that differ below a float's precision, some rounded up and some down), and triangles of any
// three points.
inline SortMesh make_sort_mesh(uint32_t face_count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<float> vertices;
    const int grid_side = 7;
    for (int x = 0; x < grid_side; ++x) {
        for (int y = 0; y < grid_side; ++y) {
            for (int z = 0; z < grid_side; ++z) {
                vertices.insert(vertices.end(), {float(x - 3), float(y - 3), float(z - 3)});
            }
        }
    }
    const uint32_t grid_points = uint32_t(vertices.size() / 3);
    const uint32_t sphere_points = 8000;
    std::normal_distribution<float> normal(0, 1);
    for (uint32_t i = 0; i < sphere_points; ++i) {
        float v[3] = {normal(random), normal(random), normal(random)};
        float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (float c : v)
            vertices.push_back(2 * c / length);
    }
    const uint32_t vertex_count = uint32_t(vertices.size() / 3);
    std::vector<uint16_t> faces;
    for (uint32_t f = 0; f < face_count; ++f) {
        uint32_t kind = random() % 10;
        uint16_t corners[3];
        if (kind < 4) {
            for (uint16_t& corner : corners)
                corner = uint16_t(random() % grid_points);
        } else if (kind < 7) {
            uint16_t point = uint16_t(grid_points + random() % sphere_points);
            corners[0] = corners[1] = corners[2] = point;
        } else {
            for (uint16_t& corner : corners)
                corner = uint16_t(random() % vertex_count);
        }
        faces.insert(faces.end(), corners, corners + 3);
    }
    return SortMesh(std::move(vertices), std::move(faces));
}
