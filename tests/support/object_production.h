// Archive entries for the Object effect made by the tests themselves: 3DS model files written
// chunk by chunk, layer pictures and texture maps as JPEGs. Positions are given as the engine
// stores them (after the reader's exchange of the second and third coordinates) and written to
// the file exchanged back.
#pragma once

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/model3ds_chunks.h"
#include "tests/support/production_files.h"

namespace object_files {

struct Vec3 {
    float x, y, z;
};

using model3ds_chunks::chunk;
using model3ds_chunks::put_float;
using model3ds_chunks::put_u16;
using model3ds_chunks::operator+;

// A position as the file holds it: the stored (x, y, z) is the file's (x, z, y).
inline Bytes position_bytes(Vec3 p) {
    return model3ds_chunks::floats({p.x, p.z, p.y});
}

struct Light {
    Vec3 position;
    Vec3 colour;
};

// A triangle mesh ready to be written as a 3DS file.
struct Model {
    std::string name = "Thing";
    std::vector<Vec3> vertices;
    std::vector<uint16_t> faces;  // three indices a face
    std::vector<float> uvs;       // (u, v) per vertex; empty for no mapping
    std::vector<Light> lights;
    std::string map_name;  // texture map file, read from data\objects\ ; empty for none
    float scale_s = 1, scale_t = 1;

    // Adds a triangle with its own three vertices, turned so that it runs clockwise when seen
    // from the side away from `inside`: the side the engine draws as its front.
    void add_triangle(Vec3 p, Vec3 q, Vec3 r, Vec3 inside = {0, 0, 0}) {
        // The reader's normal is (R - P) x (Q - P); it must point away from `inside`.
        Vec3 e1 = {r.x - p.x, r.y - p.y, r.z - p.z}, e2 = {q.x - p.x, q.y - p.y, q.z - p.z};
        Vec3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        Vec3 out = {(p.x + q.x + r.x) / 3 - inside.x, (p.y + q.y + r.y) / 3 - inside.y,
                    (p.z + q.z + r.z) / 3 - inside.z};
        if (n.x * out.x + n.y * out.y + n.z * out.z < 0)
            std::swap(q, r);
        for (Vec3 v : {p, q, r}) {
            faces.push_back(uint16_t(vertices.size()));
            vertices.push_back(v);
        }
    }

    Bytes file() const {
        using namespace model3ds_chunks;
        Bytes vertex_data;
        put_u16(vertex_data, uint16_t(vertices.size()));
        for (Vec3 v : vertices)
            vertex_data = vertex_data + position_bytes(v);
        Bytes mesh_chunks = chunk(0x4110, vertex_data) + face_list(faces);
        if (!uvs.empty()) {
            Bytes uv_data;
            put_u16(uv_data, uint16_t(uvs.size() / 2));
            for (float value : uvs)
                put_float(uv_data, value);
            mesh_chunks = mesh_chunks + chunk(0x4140, uv_data);
        }
        Bytes editor = object(name, mesh(mesh_chunks));
        for (const Light& l : lights)
            editor = editor + object("Light", light_chunk(l));
        if (!map_name.empty()) {
            Bytes scales = chunk(0xA354, floats({scale_t})) + chunk(0xA356, floats({scale_s}));
            editor = material(texture_map(map_name, scales)) + editor;
        }
        return model3ds_chunks::file(editor);
    }

private:
    static Bytes light_chunk(const Light& l) {
        using namespace model3ds_chunks;
        return light({l.position.x, l.position.z, l.position.y},
                     colour(l.colour.x, l.colour.y, l.colour.z));
    }
};

inline Vec3 turned(Vec3 v, float about_x_degrees, float about_y_degrees) {
    float a = about_x_degrees * float(M_PI) / 180, b = about_y_degrees * float(M_PI) / 180;
    Vec3 x_turned = {v.x, v.y * std::cos(a) - v.z * std::sin(a),
                     v.y * std::sin(a) + v.z * std::cos(a)};
    return {x_turned.x * std::cos(b) + x_turned.z * std::sin(b), x_turned.y,
            -x_turned.x * std::sin(b) + x_turned.z * std::cos(b)};
}

// A cube of side 2 x half, turned to show three faces, flat-shaded (every face its own vertices).
inline Model cube(float half, float about_x, float about_y) {
    Model model;
    model.name = "Cube";
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-half, half}) {
            Vec3 corner[4];
            for (int k = 0; k < 4; ++k) {
                float u = (k == 1 || k == 2) ? half : -half, v = k >= 2 ? half : -half;
                float c[3];
                c[axis] = side;
                c[(axis + 1) % 3] = u;
                c[(axis + 2) % 3] = v;
                corner[k] = turned({c[0], c[1], c[2]}, about_x, about_y);
            }
            model.add_triangle(corner[0], corner[1], corner[2]);
            model.add_triangle(corner[0], corner[2], corner[3]);
        }
    }
    return model;
}

// `count` small triangles scattered through a ball of `radius`, from a fixed sequence: a particle
// mesh whose sorted faces form shells of growing distance.
inline Model particle_ball(int count, float radius) {
    Model model;
    model.name = "Dust";
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f * 2 - 1;
    };
    while (int(model.faces.size() / 3) < count) {
        Vec3 c = {next() * radius, next() * radius, next() * radius};
        if (c.x * c.x + c.y * c.y + c.z * c.z > radius * radius)
            continue;
        float s = radius * 0.04f;
        model.add_triangle({c.x - s, c.y - s, c.z}, {c.x + s, c.y - s, c.z}, {c.x, c.y + s, c.z},
                           {c.x, c.y, c.z + 1});  // every face turned towards the eye
    }
    return model;
}

// A sphere of `rings` x `segments` quads, two faces each, sharing its vertices as a modelled
// mesh does (about half as many vertices as faces), faces turned outward.
inline Model sphere(int rings, int segments, float radius) {
    Model model;
    model.name = "Globe";
    for (int i = 0; i <= rings; ++i) {
        float theta = float(M_PI) * float(i) / float(rings);
        for (int j = 0; j <= segments; ++j) {
            float phi = 2 * float(M_PI) * float(j) / float(segments);
            model.vertices.push_back({radius * std::sin(theta) * std::cos(phi),
                                      radius * std::cos(theta),
                                      radius * std::sin(theta) * std::sin(phi)});
        }
    }
    auto index = [segments](int i, int j) { return uint16_t(i * (segments + 1) + j); };
    auto add_face = [&model](uint16_t a, uint16_t b, uint16_t c) {
        Vec3 p = model.vertices[a], q = model.vertices[b], r = model.vertices[c];
        Vec3 e1 = {r.x - p.x, r.y - p.y, r.z - p.z}, e2 = {q.x - p.x, q.y - p.y, q.z - p.z};
        Vec3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        if (n.x * (p.x + q.x + r.x) + n.y * (p.y + q.y + r.y) + n.z * (p.z + q.z + r.z) < 0)
            std::swap(b, c);
        model.faces.insert(model.faces.end(), {a, b, c});
    };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            add_face(index(i, j), index(i + 1, j), index(i + 1, j + 1));
            add_face(index(i, j), index(i + 1, j + 1), index(i, j + 1));
        }
    }
    return model;
}

// A square of side 2 x half in the plane z = 0 facing the eye, mapped with the whole texture.
inline Model mapped_square(float half, const std::string& map_name) {
    Model model;
    model.name = "Sign";
    model.map_name = map_name;
    Vec3 away = {0, 0, 1};
    model.add_triangle({-half, -half, 0}, {half, -half, 0}, {half, half, 0}, away);
    model.add_triangle({-half, -half, 0}, {half, half, 0}, {-half, half, 0}, away);
    for (Vec3 v : model.vertices) {
        model.uvs.push_back(v.x > 0 ? 0.0f : 1.0f);  // world +x shows on the left
        model.uvs.push_back(v.y > 0 ? 0.0f : 1.0f);
    }
    return model;
}

// A JPEG of width x height whose pixel (x, y) channel c is level(x, y, c); 1 or 3 channels.
inline Bytes jpeg_of(int width, int height, int channels,
                     const std::function<int(int x, int y, int c)>& level) {
    std::vector<unsigned char> pixels(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(size_t(y) * width + x) * channels + c] = uint8_t(level(x, y, c));
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, pixels.data(), width, 0, height, channels == 1 ? TJPF_GRAY : TJPF_RGB,
                &jpeg, &size, channels == 1 ? TJSAMP_GRAY : TJSAMP_444, 95, 0);
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return out;
}

inline std::string layer_entry(const char* kind, int n) {
    return std::string("data\\layers\\") + kind + "_layer_" + std::to_string(n) + ".jpg";
}
inline std::string model_entry(int number) {
    char name[32];
    snprintf(name, sizeof name, "data\\objects\\xx%03d.3ds", number);
    return name;
}

// Layer picture 1: a dusk background (blue rising to orange towards the bottom), a mask that
// darkens a frame around the middle, and a foreground with a bright bar along the bottom.
inline std::vector<PackEntry> layer_one() {
    auto bg = jpeg_of(512, 512, 3, [](int x, int y, int c) {
        int warm = y * 255 / 511;
        return c == 0 ? warm : c == 1 ? warm / 3 + x / 16 : 160 - warm / 2;
    });
    auto msk = jpeg_of(512, 512, 1, [](int x, int y, int) {
        bool inside = x > 48 && x < 464 && y > 48 && y < 464;
        return inside ? 255 : 90;
    });
    auto fg =
        jpeg_of(512, 512, 3, [](int, int y, int c) { return y > 440 ? (c == 2 ? 60 : 200) : 0; });
    return {{layer_entry("BG", 1), bg}, {layer_entry("MSK", 1), msk}, {layer_entry("FG", 1), fg}};
}

// The models the golden frames use: xx003 a lit cube, xx004 a textured square, xx006 and xx007
// balls of small faces for the points and particles of models 5 and 6.
inline std::vector<PackEntry> object_models(int faces_of_5, int faces_of_6) {
    Model lit = cube(3, 30, 40);
    lit.lights.push_back({{-8, 10, -12}, {1, 0.9f, 0.7f}});
    lit.lights.push_back({{10, -4, -6}, {0.2f, 0.3f, 0.6f}});
    Model sign = mapped_square(5, "SIGN.JPG");
    auto sign_picture = jpeg_of(64, 64, 3, [](int x, int y, int c) {
        bool check = ((x / 16) + (y / 16)) % 2 == 0;
        return c == 0 ? (check ? 230 : 40) : c == 1 ? x * 4 : (check ? 40 : 200);
    });
    Model dust = particle_ball(faces_of_5, 6);
    dust.lights.push_back({{0, 0, -15}, {0.8f, 0.8f, 1}});
    Model cloud = particle_ball(faces_of_6, 6);
    Bytes lit_bytes = lit.file(), sign_bytes = sign.file(), dust_bytes = dust.file(),
          cloud_bytes = cloud.file();
    return {{model_entry(3), {lit_bytes.begin(), lit_bytes.end()}},
            {model_entry(4), {sign_bytes.begin(), sign_bytes.end()}},
            {"data\\objects\\SIGN.JPG", {sign_picture.begin(), sign_picture.end()}},
            {model_entry(6), {dust_bytes.begin(), dust_bytes.end()}},
            {model_entry(7), {cloud_bytes.begin(), cloud_bytes.end()}}};
}

}  // namespace object_files
