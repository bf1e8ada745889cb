// Our 3DS writer's files read back through the player's reader: the same vertices (with the
// reader's exchange of the second and third coordinates), faces, mapping coordinates, lights and
// texture name; and faces made counter-clockwise from outside come out facing outward.
#include "content/models/writer3ds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "assets/model3ds.h"
#include "content/models/mesh.h"

namespace {

struct ReadBack {
    Mesh3ds mesh{};
    explicit ReadBack(const std::vector<uint8_t>& bytes) {
        read_model_3ds_bytes(&mesh, bytes.data(), bytes.size());
    }
    // An empty read drops the record's blocks.
    ~ReadBack() { read_model_3ds_bytes(&mesh, nullptr, 0); }
};

ModelFile triangle() {
    ModelFile m;
    m.object_name = "tri";
    m.vertices = {0, 0, 0, 1, 2, 3, -4, 5.5f, -6};
    m.faces = {0, 1, 2};
    return m;
}

ModelFile textured_quad_with_lights(int light_count) {
    ModelFile m;
    m.object_name = "a_nineteen_chr_name";  // the longest name that fits
    m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    m.faces = {0, 1, 2, 0, 2, 3};
    m.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    m.map_name = "quad.jpg";
    m.scale_s = 4;
    m.scale_t = 0.5f;
    for (int i = 0; i < light_count; ++i)
        m.lights.push_back({{float(i), 10.0f + i, -3.0f * i}, {0.25f * i, 0.5f, 1.0f - 0.2f * i}});
    return m;
}

struct RoundTrip {
    const char* name;
    ModelFile model;
};

class WriterRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(WriterRoundTrip, ReadsBackTheSameModel) {
    const ModelFile& m = GetParam().model;
    ReadBack back(write_model_3ds(m));
    const Mesh3ds& r = back.mesh;
    EXPECT_EQ(std::string(r.object_name, strnlen(r.object_name, model_name_size)), m.object_name);
    ASSERT_EQ(r.vertex_count, m.vertices.size() / 3);
    for (size_t v = 0; v < r.vertex_count; ++v) {
        EXPECT_EQ(r.vertices[v * 3 + 0], m.vertices[v * 3 + 0]) << "vertex " << v;
        EXPECT_EQ(r.vertices[v * 3 + 1], m.vertices[v * 3 + 2]) << "vertex " << v;
        EXPECT_EQ(r.vertices[v * 3 + 2], m.vertices[v * 3 + 1]) << "vertex " << v;
    }
    ASSERT_EQ(r.face_count, m.faces.size() / 3);
    for (size_t i = 0; i < m.faces.size(); ++i)
        EXPECT_EQ(r.faces[i], m.faces[i]);
    ASSERT_EQ(r.uv_count, m.uvs.size() / 2);
    for (size_t i = 0; i < m.uvs.size(); ++i)
        EXPECT_EQ(r.uvs[i], m.uvs[i]);
    ASSERT_EQ(r.light_count, m.lights.size());
    for (size_t i = 0; i < m.lights.size(); ++i) {
        const float* p = m.lights[i].position;
        EXPECT_EQ(r.lights[i].position[0], p[0]);
        EXPECT_EQ(r.lights[i].position[1], p[2]);
        EXPECT_EQ(r.lights[i].position[2], p[1]);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(r.lights[i].colour[c], m.lights[i].colour[c]);
    }
    EXPECT_STREQ(last_model_report().map_name, m.map_name.c_str());
    EXPECT_EQ(last_model_report().dropped_faces, 0u);
    if (!m.map_name.empty()) {
        EXPECT_EQ(r.scale_s, m.scale_s);
        EXPECT_EQ(r.scale_t, m.scale_t);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, WriterRoundTrip,
    testing::Values(RoundTrip{"untextured_unlit_triangle", triangle()},
                    RoundTrip{"textured_quad_one_light", textured_quad_with_lights(1)},
                    RoundTrip{"textured_quad_four_lights", textured_quad_with_lights(4)}),
    [](const auto& info) { return std::string(info.param.name); });

// A model that does not fit the format is refused with the fault named, never written cut.
TEST(Writer, RefusesModelsTheFormatCannotHold) {
    struct Case {
        const char* fault;
        ModelFile model;
    };
    std::vector<Case> cases;
    cases.push_back({"name", triangle()});
    cases.back().model.object_name = "twenty_bytes_name_xx";
    cases.push_back({"map", textured_quad_with_lights(0)});
    cases.back().model.map_name = "a_very_long_map_name.jpg";
    cases.push_back({"index", triangle()});
    cases.back().model.faces = {0, 1, 3};
    cases.push_back({"vertices", triangle()});
    cases.back().model.vertices.assign(65536 * 3, 0.0f);
    cases.push_back({"mapping", textured_quad_with_lights(0)});
    cases.back().model.uvs.pop_back();
    for (const Case& c : cases)
        EXPECT_THROW(write_model_3ds(c.model), std::invalid_argument) << c.fault;
}

// Built in viewer coordinates counter-clockwise from outside, a tetrahedron reaches the reader
// turned half a turn about the up axis (so it faces the camera that looks along +z) with every
// vertex normal pointing away from its centre.
TEST(Writer, ViewerFacesComeOutFacingOutward) {
    Mesh tetra;
    Vec3 p[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    for (Vec3 v : p)
        tetra.add_vertex(v);
    tetra.add_triangle(0, 1, 2);
    tetra.add_triangle(0, 3, 1);
    tetra.add_triangle(0, 2, 3);
    tetra.add_triangle(1, 3, 2);
    ASSERT_GT(signed_volume(tetra), 0);
    ModelLook look{"tetra", "", 1, 1, {{{2, 3, 4}, {1, 0.5f, 0.25f}}}};
    ReadBack back(write_model_3ds(to_model_file(tetra, look)));
    const Mesh3ds& r = back.mesh;
    ASSERT_EQ(r.vertex_count, 4u);
    for (int v = 0; v < 4; ++v) {
        EXPECT_FLOAT_EQ(r.vertices[v * 3 + 0], -p[v].x);
        EXPECT_FLOAT_EQ(r.vertices[v * 3 + 1], p[v].y);
        EXPECT_FLOAT_EQ(r.vertices[v * 3 + 2], -p[v].z);
        float outward = 0;
        for (int c = 0; c < 3; ++c)
            outward += r.normals[v * 3 + c] * r.vertices[v * 3 + c];
        EXPECT_GT(outward, 0) << "vertex " << v;
    }
    ASSERT_EQ(r.light_count, 1u);
    EXPECT_FLOAT_EQ(r.lights[0].position[0], -2);
    EXPECT_FLOAT_EQ(r.lights[0].position[1], 3);
    EXPECT_FLOAT_EQ(r.lights[0].position[2], -4);
}

}  // namespace
