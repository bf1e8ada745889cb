// The production's thirteen models, read back through the player's reader: one for every file of
// the Object effect's table, lit, wound so that the culled faces are the far ones, big enough for
// the particle modes where they are used, and with texture maps the player can upload.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "assets/images.h"
#include "assets/model3ds.h"
#include "content/models/models.h"
#include "effects/object_models.h"
#include "platform/blocks.h"

namespace {

const std::vector<ProductionModel>& models() {
    static const std::vector<ProductionModel> made = production_models();
    return made;
}

const ModelFile* model_named(const std::string& entry) {
    for (const ProductionModel& m : models())
        if (m.entry_name == entry)
            return &m.model;
    return nullptr;
}

struct Expectation {
    const char* entry;
    uint32_t minimum_faces;
    bool textured;
    bool open_ground;  // a landscape: faces up rather than enclosing anything
};
void PrintTo(const Expectation& e, std::ostream* out) {
    *out << e.entry;
}

const Expectation expectations[] = {
    {"data\\objects\\xx001.3ds", 1000, true, false},
    {"data\\objects\\xx002.3ds", 500, false, false},
    {"data\\objects\\xx003.3ds", 500, false, false},
    {"data\\objects\\xx004.3ds", 64, false, false},
    {"data\\objects\\xx005.3ds", 1000, true, true},
    {"data\\objects\\xx006.3ds", 12000, false, false},
    {"data\\objects\\xx007.3ds", 12000, false, false},
    {"data\\objects\\xx009.3ds", 500, false, false},
    {"data\\objects\\xx010.3ds", 1000, true, false},
    {"data\\objects\\xx013.3ds", 1000, false, false},
    {"data\\objects\\xx015.3ds", 100, false, false},
    {"data\\objects\\xx016.3ds", 500, false, false},
    {"data\\objects\\xx018.3ds", 1000, true, false},
};

struct Record {
    Mesh3ds mesh{};
    explicit Record(const ModelFile& model) {
        std::vector<uint8_t> bytes = write_model_3ds(model);
        read_model_3ds_bytes(&mesh, bytes.data(), bytes.size());
    }
    ~Record() { read_model_3ds_bytes(&mesh, nullptr, 0); }
    struct P {
        float x, y, z;
    };
    P at(uint32_t face, int corner) const {
        const float* v = &mesh.vertices[mesh.faces[face * 3 + corner] * 3];
        return {v[0], v[1], v[2]};
    }
};

TEST(ProductionModels, OneForEveryFileTheObjectEffectLoads) {
    EXPECT_EQ(models().size(), size_t(object_model_file_count));
    for (const ObjectModelFile& file : object_model_files)
        EXPECT_NE(model_named(file.entry_name), nullptr) << file.entry_name;
}

class ProductionModelFile : public testing::TestWithParam<Expectation> {};

TEST_P(ProductionModelFile, ReadsBackLitAndWoundOutward) {
    const Expectation& e = GetParam();
    const ModelFile* model = model_named(e.entry);
    ASSERT_NE(model, nullptr);
    Record r(*model);
    const Mesh3ds& m = r.mesh;
    EXPECT_EQ(last_model_report().dropped_faces, 0u);
    EXPECT_GE(m.face_count, e.minimum_faces);
    EXPECT_GE(m.light_count, 1u);
    EXPECT_LE(m.light_count, 4u);
    EXPECT_EQ(m.uv_count > 0, e.textured);
    EXPECT_EQ(last_model_report().map_name[0] != '\0', e.textured);

    // Welded by position, a consistently wound surface never runs along an edge twice in one
    // direction more often than the other way (letters touching at a corner share an edge four
    // times, twice each way).
    std::map<std::tuple<float, float, float>, uint32_t> welded;
    auto id = [&](Record::P p) {
        return welded.emplace(std::make_tuple(p.x, p.y, p.z), uint32_t(welded.size()))
            .first->second;
    };
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (uint32_t f = 0; f < m.face_count; ++f)
        for (int k = 0; k < 3; ++k)
            ++edges[{id(r.at(f, k)), id(r.at(f, (k + 1) % 3))}];
    int inconsistent = 0;
    for (const auto& [edge, count] : edges) {
        auto reverse = edges.find({edge.second, edge.first});
        int back = reverse == edges.end() ? 0 : reverse->second;
        if (count > std::max(1, back))
            ++inconsistent;
    }
    EXPECT_EQ(inconsistent, 0);

    // The reader's face normal is (R - P) x (Q - P): outward when the faces run clockwise seen
    // from outside, which makes the volume they enclose negative. A landscape encloses nothing;
    // its faces look up.
    double volume = 0;
    uint32_t upward = 0;
    for (uint32_t f = 0; f < m.face_count; ++f) {
        Record::P p = r.at(f, 0), q = r.at(f, 1), s = r.at(f, 2);
        volume += p.x * (q.y * s.z - q.z * s.y) + p.y * (q.z * s.x - q.x * s.z) +
                  p.z * (q.x * s.y - q.y * s.x);
        float a[3] = {s.x - p.x, s.y - p.y, s.z - p.z}, b[3] = {q.x - p.x, q.y - p.y, q.z - p.z};
        upward += a[2] * b[0] - a[0] * b[2] > 0;
    }
    if (e.open_ground)
        EXPECT_GE(upward, m.face_count * 95 / 100);
    else
        EXPECT_LT(volume, 0);
    // No face without a direction: it would give its corners normals of no length.
    for (uint32_t v = 0; v < m.vertex_count; ++v) {
        const float* n = &m.normals[v * 3];
        EXPECT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2])) << v;
    }

    // The camera stands 20 units in front of the origin and sees about 16 units of height.
    for (uint32_t v = 0; v < m.vertex_count; ++v)
        ASSERT_LT(std::fabs(m.vertices[v * 3 + 1]), 8.5f) << "vertex " << v << " out of view";
}

INSTANTIATE_TEST_SUITE_P(Thirteen, ProductionModelFile, testing::ValuesIn(expectations),
                         [](const auto& info) {
                             std::string name = info.param.entry;
                             return name.substr(name.size() - 9, 5);
                         });

// Every texture map a model names is in the model entries, a colour JPEG of power-of-two sides
// (OpenGL 1.1 takes no other).
TEST(ProductionModels, TextureMapsArePowerOfTwoColourPictures) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (NamedFile& f : production_model_files())
        files[f.name] = std::move(f.bytes);
    int textured = 0;
    for (const ProductionModel& m : models()) {
        if (m.model.map_name.empty())
            continue;
        ++textured;
        auto found = files.find("data\\objects\\" + m.model.map_name);
        ASSERT_NE(found, files.end()) << m.model.map_name;
        PictureLayout layout{};
        unsigned char* pixels =
            jpeg_decode(found->second.data(), uint32_t(found->second.size()), &layout);
        ASSERT_NE(pixels, nullptr) << m.model.map_name;
        free_block(pixels, size_t(layout.width) * layout.height * layout.bytes_per_pixel);
        EXPECT_EQ(layout.bytes_per_pixel, 3u) << m.model.map_name;
        EXPECT_EQ(layout.width & (layout.width - 1), 0u) << m.model.map_name;
        EXPECT_EQ(layout.height & (layout.height - 1), 0u) << m.model.map_name;
    }
    EXPECT_GE(textured, 3);
}

}  // namespace
