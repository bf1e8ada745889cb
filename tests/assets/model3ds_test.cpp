/*
 * Checks the 3DS reader by feeding it chunk streams and comparing the record it leaves. Most
 * streams are built in memory with the chunk helpers, read into the fixture's mesh_ and turned
 * into one line of text by describe, which is compared with the expected line. describe also draws
 * on last_model_report, so it has to run after the read it describes and before another one.
 * Further tests cover vertex normals, reading into a used record, texture maps found through an
 * archive, and model files written by other programs.
 */
#include "assets/model3ds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "tests/support/model3ds_chunks.h"
#include "tests/support/production_files.h"

namespace {

using namespace model3ds_chunks;

// ---- What a record holds, as one line -----------------------------------------------------------

std::string number(float value) {
    // %g keeps up to six significant digits and drops trailing zeros, so 1 prints as "1" and 0.25
    // as "0.25". A negative zero prints as "-0" and would not match a row that expects "0".
    char text[32];
    snprintf(text, sizeof text, "%g", double(value));
    return text;
}

std::string triple(const float* v) {
    return "(" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + ")";
}

// The words v, f, uv and lights are printed even when their lists are empty, so an empty record
// reads "'' v f uv lights". Camera, map, scale, dropped and cut short appear only when there is
// something to tell, and a row that leaves them out thereby states that they are absent.
std::string describe(const Mesh3ds& m) {
    // A name of 20 bytes or more is kept without a zero in its first 20 bytes, so the length is
    // bounded instead of relying on a terminator.
    std::string out = "'" + std::string(m.object_name, strnlen(m.object_name, 20)) + "'";
    out += " v";
    for (uint32_t i = 0; i < m.vertex_count; ++i)
        out += triple(m.vertices + i * 3);
    out += " f";
    for (uint32_t i = 0; i < m.face_count; ++i) {
        // A face is three consecutive vertex indexes, printed in stored order, so a reader that
        // reversed the winding would show here.
        out += "[" + std::to_string(m.faces[i * 3]) + " " + std::to_string(m.faces[i * 3 + 1]) +
               " " + std::to_string(m.faces[i * 3 + 2]) + "]";
    }
    out += " uv";
    for (uint32_t i = 0; i < m.uv_count; ++i)
        out += "(" + number(m.uvs[i * 2]) + "," + number(m.uvs[i * 2 + 1]) + ")";
    out += " lights";
    // Only lights completed by a colour are counted. A position waits in an open slot until a
    // colour chunk comes: light (1,2,3) without one is overwritten by the next position, and a
    // colour with no light before it completes a slot at (0,0,0).
    for (uint32_t i = 0; i < m.light_count; ++i)
        out += triple(m.lights[i].position) + triple(m.lights[i].colour);
    const ModelReport& report = last_model_report();
    // Presence is taken from the report, not from the values, so a camera whose numbers are all 0
    // would still be printed.
    if (report.camera_read) {
        out +=
            " camera" + triple(m.camera_position) + triple(m.camera_target) + number(m.camera_lens);
    }
    if (report.map_name[0])
        out += " map " + std::string(report.map_name);
    // The scales have no flag of their own: both at 0 means none was read, and one of them being
    // set is enough to print the pair.
    if (m.scale_s != 0 || m.scale_t != 0)
        out += " scale " + number(m.scale_s) + "," + number(m.scale_t);
    // A face stays only if its three indexes are all below the vertex count. With three vertices,
    // (0 3 1) and (65535 0 0) go while [0 1 2][2 1 0] stay in order, which prints "dropped 2".
    if (report.dropped_faces)
        out += " dropped " + std::to_string(report.dropped_faces);
    // The offset is that of the first byte of the unreadable chunk, counted from the start of the
    // stream.
    if (report.cut_short)
        out += " cut short at " + std::to_string(report.stopped_at);
    return out;
}

class Model : public ::testing::Test {
protected:
    void SetUp() override { archive_set_log_path(nullptr); }
    void TearDown() override { read_model_3ds_bytes(&mesh_, nullptr, 0); }  // gives the blocks back
    // Each call reads into the same mesh_, so a second call within one test also shows what
    // carries over from the first.
    std::string read(const Bytes& bytes) {
        read_model_3ds_bytes(&mesh_, bytes.data(), bytes.size());
        return describe(mesh_);
    }
    // Zeroed before the first read, because a read releases the blocks the record already holds
    // and would take stray pointers for such blocks.
    Mesh3ds mesh_{};
    // Texture maps are looked up in data.dat of the working directory: an empty folder has none.
    ProductionDir dir_{"model3ds", true};
};

struct StreamRow {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Malformed rows carry a length or count that does not fit the data: a chunk length of 5 is
    // less than the 6-byte header, and one of 1000 leads past the end. Most of these streams have
    // no main chunk, as the reader takes other chunks at the top level too.
    Bytes stream;
    // The offsets after "cut short at" follow from the chunk sizes. The triangle takes 6 + 2 + 36
    // = 44 bytes, so a bad chunk right after it starts at 44, or at 50 inside a main chunk with
    // its own 6-byte header. A face list of one face adds 6 + 2 + 8 = 16, which gives 60.
    std::string record;
};

class Streams : public Model, public ::testing::WithParamInterface<StreamRow> {};

// Comparing the whole line means a row fails not only when the tested value is wrong but also when
// some other list, name or note appears unexpectedly.
TEST_P(Streams, LeaveTheRecord) {
    EXPECT_EQ(read(GetParam().stream), GetParam().record);
}

// The stored form reads (0,0,0)(1,0,0)(0,0,1), because the reader exchanges the second and third
// coordinates of each point.
const Bytes triangle = vertex_list({0, 0, 0, 1, 0, 0, 0, 1, 0});

// Lights 0..n-1 at (i, 0, 0), each completed by its colour.
Bytes lights(int n) {
    // With y and z at 0 the exchange of axes changes nothing, so the positions read back as they
    // were written. An n of 0 gives an empty stream.
    Bytes out;
    for (int i = 0; i < n; ++i)
        out = out + light({float(i), 0, 0}, colour(1, 1, 1));
    return out;
}

// The line describe prints for lights(n); std::to_string and %g write these small whole numbers
// alike. For the limit of 32 the stream holds 34 lights but the expected line is light_line(32).
std::string light_line(int n) {
    std::string out = "'' v f uv lights";
    for (int i = 0; i < n; ++i)
        out += "(" + std::to_string(i) + ",0,0)(1,1,1)";
    return out;
}

// What each chunk of the table does.
INSTANTIATE_TEST_SUITE_P(
    ChunkTable, Streams,
    ::testing::Values(
        StreamRow{"main_chunk_only", chunk(0x4D4D, {}), "'' v f uv lights"},
        StreamRow{"empty_bytes", {}, "'' v f uv lights"},
        StreamRow{"vertices_exchange_axes",
                  file(object("Box", mesh(vertex_list({1, 2, 3, 4, 5, 6})))),
                  "'Box' v(1,3,2)(4,6,5) f uv lights"},
        StreamRow{"faces_keep_indices_and_drop_flags",
                  file(object("Box", mesh(triangle + face_list({2, 1, 0})))),
                  "'Box' v(0,0,0)(1,0,0)(0,0,1) f[2 1 0] uv lights"},
        StreamRow{
            "face_material_is_passed_over",
            file(object("Box", mesh(triangle + face_list({0, 1, 2}, face_material("Stone", {0})) +
                                    mapping_list({0.5, 1, 0, 0.25, 1, 1})))),
            "'Box' v(0,0,0)(1,0,0)(0,0,1) f[0 1 2] uv(0.5,1)(0,0.25)(1,1) lights"},
        StreamRow{"light_completed_by_its_colour", file(light({1, 2, 3}, colour(0.5, 0.25, 1))),
                  "'' v f uv lights(1,3,2)(0.5,0.25,1)"},
        StreamRow{"light_without_colour_is_overwritten_by_the_next",
                  file(light({1, 2, 3}) + light({4, 5, 6}, colour(1, 0, 0))),
                  "'' v f uv lights(4,6,5)(1,0,0)"},
        StreamRow{"colour_outside_a_light_completes_the_open_slot", file(colour(0, 1, 0)),
                  "'' v f uv lights(0,0,0)(0,1,0)"},
        StreamRow{"lights_accumulate_across_objects",
                  file(object("A", light({1, 0, 0}, colour(1, 1, 1))) +
                       object("B", light({2, 0, 0}, colour(1, 1, 1)))),
                  "'B' v f uv lights(1,0,0)(1,1,1)(2,0,0)(1,1,1)"},
        StreamRow{"camera_exchanges_axes_and_drops_the_bank",
                  file(object("Cam", chunk(0x4700, floats({1, 2, 3, 4, 5, 6, 99, 35})))),
                  "'Cam' v f uv lights camera(1,3,2)(4,6,5)35"},
        StreamRow{"first_texture_map_and_its_scales",
                  file(material(texture_map("WALL.JPG", chunk(0xA354, floats({2})) +
                                                            chunk(0xA356, floats({3}))))),
                  "'' v f uv lights map WALL.JPG scale 3,2"},
        StreamRow{
            "other_maps_are_skipped_whole",
            file(material(chunk(0xA210, {},
                                chunk(0xA300, name("MASK.JPG")) + chunk(0xA354, floats({5}))))),
            "'' v f uv lights"},
        StreamRow{"unknown_chunk_is_skipped_with_its_sub_chunks",
                  file(chunk(0x1234, floats({1}), vertex_list({7, 8, 9})) + triangle),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights"},
        StreamRow{"unknown_chunk_of_header_length_moves_nothing",
                  chunk(0x4D4D, {}, chunk(0x1234, {}) + triangle),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights"},
        StreamRow{"two_objects_leave_the_second",
                  file(object("First", mesh(triangle + face_list({0, 1, 2}))) +
                       object("Second", mesh(vertex_list({5, 5, 5}) + face_list({0, 0, 0})))),
                  "'Second' v(5,5,5) f[0 0 0] uv lights"}),
    [](const auto& info) { return std::string(info.param.name); });

// Malformed files: the walk stops or cuts, keeping what it read whole, and never reads or writes
// outside the bytes and the record's blocks (the sanitizer build runs these too). Where it stopped
// early, the report says so, with the start of the chunk it could not read.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Streams,
    ::testing::Values(
        StreamRow{"length_below_header_ends_the_walk",
                  chunk(0x4D4D, {}, triangle + chunk(0x1234, {}, {}, 5) + vertex_list({1, 1, 1})),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights cut short at 50"},
        StreamRow{"skip_past_the_end_ends_the_walk",
                  chunk(0x4D4D, {}, triangle + chunk(0x1234, {}, {}, 1000)),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights cut short at 50"},
        StreamRow{"cut_header_ends_the_walk", triangle + Bytes{0x10, 0x41, 0},
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights cut short at 44"},
        StreamRow{"vertex_list_past_the_end_is_not_kept", triangle + vertex_list({1, 2, 3}, 1000),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights cut short at 44"},
        StreamRow{"face_list_past_the_end_is_not_kept",
                  triangle + face_list({0, 1, 2}) + face_list({2, 1, 0}, {}, 9),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f[0 1 2] uv lights cut short at 60"},
        StreamRow{"mapping_list_past_the_end_is_not_kept",
                  mapping_list({1, 2}) + chunk(0x4140, Bytes{5, 0} + floats({1, 2, 3})),
                  "'' v f uv(1,2) lights cut short at 16"},
        StreamRow{"face_numbers_past_the_end_end_the_walk",
                  triangle + chunk(0x4130, name("Stone") + Bytes{50, 0, 1, 0}) + light({1, 2, 3}),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights cut short at 44"},
        StreamRow{"light_past_the_end_is_not_kept",
                  light({1, 2, 3}, colour(1, 1, 1)) + chunk(0x4600, floats({4, 5})),
                  "'' v f uv lights(1,3,2)(1,1,1) cut short at 36"},
        StreamRow{"colour_past_the_end_does_not_complete",
                  light({1, 2, 3}) + chunk(0x0010, floats({4, 5})),
                  "'' v f uv lights cut short at 18"},
        StreamRow{"camera_past_the_end_is_not_read", chunk(0x4700, floats({1, 2, 3, 4, 5, 6, 7})),
                  "'' v f uv lights cut short at 0"},
        StreamRow{"name_without_terminator_is_cut_at_20",
                  chunk(0x4000, name("ABCDEFGHIJKLMNOPQRST", false)) + triangle,
                  "'ABCDEFGHIJKLMNOPQRST' v(0,0,0)(1,0,0)(0,0,1) f uv lights"},
        StreamRow{"long_name_keeps_20_bytes_and_the_walk_goes_on_after_its_zero",
                  object("defaultobject_defaultobject_0", mesh(triangle + face_list({0, 1, 2}))),
                  "'defaultobject_defaul' v(0,0,0)(1,0,0)(0,0,1) f[0 1 2] uv lights"},
        StreamRow{"long_name_without_zero_is_skipped_to_its_chunk_end",
                  chunk(0x4000, name("defaultobject_defaultobject_0", false)) + triangle,
                  "'defaultobject_defaul' v(0,0,0)(1,0,0)(0,0,1) f uv lights"},
        StreamRow{"long_face_material_name_is_skipped_to_its_zero",
                  triangle + face_list({0, 1, 2}, face_material("DefaultMaterial_for_faces", {0})) +
                      light({1, 2, 3}, colour(1, 1, 1)),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f[0 1 2] uv lights(1,3,2)(1,1,1)"},
        StreamRow{"name_past_the_end_is_not_kept", triangle + chunk(0x4000, name("Box", false)),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f uv lights cut short at 44"},
        StreamRow{"map_name_without_terminator_is_cut_at_20",
                  chunk(0xA300, name("ABCDEFGHIJKLMNOP.JPG", false)),
                  "'' v f uv lights map ABCDEFGHIJKLMNOP.JPG"},
        StreamRow{"faces_beyond_the_vertices_are_removed_in_order",
                  triangle + face_list({0, 1, 2, 0, 3, 1, 2, 1, 0, 65535, 0, 0}),
                  "'' v(0,0,0)(1,0,0)(0,0,1) f[0 1 2][2 1 0] uv lights dropped 2"},
        StreamRow{"faces_without_vertices_are_all_removed", face_list({0, 0, 0}),
                  "'' v f uv lights dropped 1"},
        StreamRow{"lights_beyond_32_are_not_kept", lights(34), light_line(32)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Normals ------------------------------------------------------------------------------------

struct NormalRow {
    const char* name;
    Bytes stream;
    // Written in the form triple prints. The count must equal the vertex count, so a vertex that
    // no face uses needs an entry too.
    std::vector<std::string> normals;  // one per vertex
};

class Normals : public Model, public ::testing::WithParamInterface<NormalRow> {};

// The mean is not brought back to unit length: a vertex between two faces at right angles has
// (0.5,0.5,0), whose length is about 0.71.
TEST_P(Normals, AreTheMeanOfTheUnitFaceNormals) {
    read(GetParam().stream);
    // ASSERT, because the loop below indexes the expected normals by vertex number.
    ASSERT_EQ(mesh_.vertex_count, GetParam().normals.size());
    for (uint32_t v = 0; v < mesh_.vertex_count; ++v)
        EXPECT_EQ(triple(mesh_.normals + v * 3), GetParam().normals[v]) << "vertex " << v;
}

// File positions of the shared-vertex case: stored, vertex 1 is (0, 0, 1), 2 is (0, 1, 0) and 3
// is (1, 0, 0); face (0 1 2) has the unit normal (1, 0, 0) and face (0 3 1) the normal (0, 1, 0).
const Bytes corner_vertices = vertex_list({0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0});

// Exchanging two axes mirrors the model, so the expected normals are those of (third - first) x
// (second - first): for the stored triangle (0,0,1) x (1,0,0) = (0,1,0). The triangle with sides
// of 8 has a cross product 64 long, which is cut to 1 before averaging. A face without area is
// left out of the divisor as well: vertex 0 lies in face (0 1 2) and in the flat (0 1 1), and
// keeps (1,0,0) instead of (0.5,0,0).
INSTANTIATE_TEST_SUITE_P(Faces, Normals,
                         ::testing::Values(
                             // A counter-clockwise file triangle seen from +z turns into one with
                             // an outward normal along the stored y axis.
                             NormalRow{"mirrored_triangle",
                                       triangle + face_list({0, 1, 2}),
                                       {"(0,1,0)", "(0,1,0)", "(0,1,0)"}},
                             NormalRow{
                                 "large_triangle_is_unit_length",
                                 vertex_list({0, 0, 0, 8, 0, 0, 0, 8, 0}) + face_list({0, 1, 2}),
                                 {"(0,1,0)", "(0,1,0)", "(0,1,0)"}},
                             NormalRow{"shared_vertex_takes_the_mean",
                                       corner_vertices + face_list({0, 1, 2, 0, 3, 1}),
                                       {"(0.5,0.5,0)", "(0.5,0.5,0)", "(1,0,0)", "(0,1,0)"}},
                             NormalRow{"zero_area_face_adds_nothing",
                                       corner_vertices + face_list({0, 1, 2, 0, 1, 1, 3, 3, 3}),
                                       {"(1,0,0)", "(1,0,0)", "(1,0,0)", "(0,0,0)"}},
                             NormalRow{"unused_vertex_gets_zero",
                                       corner_vertices + face_list({0, 1, 2}),
                                       {"(1,0,0)", "(1,0,0)", "(1,0,0)", "(0,0,0)"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A record read again ------------------------------------------------------------------------

TEST_F(Model, ScalesCarryOverToTheNextReadAndTheRestStartsAfresh) {
    // Fills each part of the record, so that whatever the second read does not reset can be seen.
    read(file(
        object("Box", mesh(triangle + face_list({0, 1, 2}) + mapping_list({1, 1}))) +
        material(texture_map("A.JPG", chunk(0xA354, floats({2})) + chunk(0xA356, floats({3})))) +
        light({1, 1, 1}, colour(1, 1, 1)) + chunk(0x4700, floats({1, 2, 3, 4, 5, 6, 7, 8}))));
    // The second stream holds a bare object, so the scales can only come from the first one. The
    // value of chunk 0xA354 lands in scale_t and that of 0xA356 in scale_s, hence 3 before 2.
    EXPECT_EQ(read(file(object("Next", {}))), "'Next' v f uv lights scale 3,2");
    // The counts printed by describe do not show whether the old blocks are still attached, so the
    // pointers are checked one by one.
    EXPECT_EQ(mesh_.vertices, nullptr);
    EXPECT_EQ(mesh_.faces, nullptr);
    EXPECT_EQ(mesh_.uvs, nullptr);
    // describe leaves out the camera when none was read, so a lens value kept from the first file
    // would be visible only here.
    EXPECT_EQ(mesh_.camera_lens, 0);
}

// ---- Texture maps through the archive -----------------------------------------------------------

struct TextureRow {
    const char* name;
    // May be empty, as in the row for a missing map; the test adds the model itself.
    std::vector<PackEntry> entries;  // data.dat besides the model
    // The bare file name as the model stores it; the reader puts the objects folder in front.
    const char* map_name;            // what the model names
    // A width of 0 also tells the test to expect a null pixel pointer.
    uint32_t width, height;          // 0 x 0: no texture
};

class Textures : public Model, public ::testing::WithParamInterface<TextureRow> {};

TEST_P(Textures, AreLoadedFromTheObjectsFolder) {
    const TextureRow& row = GetParam();
    std::vector<PackEntry> entries = row.entries;
    // The model goes into the same archive as its pictures, since read_model_3ds looks up both
    // there. The parameter is const, which is why the entries are copied first.
    entries.push_back({"data\\objects\\box.3ds",
                       file(object("Box", mesh(triangle)) + material(texture_map(row.map_name)))});
    dir_.write_archive(entries);
    read_model_3ds(&mesh_, "data\\objects\\box.3ds");
    EXPECT_STREQ(mesh_.object_name, "Box");
    // The name is reported even when no picture could be loaded for it, so this holds for the rows
    // without a texture as well.
    EXPECT_STREQ(last_model_report().map_name, row.map_name);
    EXPECT_EQ(mesh_.texture.width, row.width);
    EXPECT_EQ(mesh_.texture.height, row.height);
    EXPECT_EQ(mesh_.texture.pixels != nullptr, row.width != 0);
    // Guards the pixel checks in the rows that expect no texture; a missing picture in the other
    // rows has already failed the line above.
    if (mesh_.texture.pixels) {
        // The pattern's red grows to the right: the first pixel dark, the last of a row bright.
        const unsigned char* row_start = mesh_.texture.pixels;
        // The limits are wide because the smallest picture here is only 16 pixels across, so its
        // ramp climbs in large steps and JPEG loss weighs more.
        EXPECT_LT(row_start[0], 40);
        EXPECT_GT(row_start[(row.width - 1) * 3], 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archive, Textures,
    ::testing::Values(
        TextureRow{"colour_jpeg",
                   {{"data\\objects\\WALL.JPG", make_jpeg(64, 32, false)}},
                   "WALL.JPG",
                   64,
                   32},
        TextureRow{"name_case_does_not_matter",
                   {{"data\\objects\\wall.jpg", make_jpeg(16, 16, false)}},
                   "WALL.JPG",
                   16,
                   16},
        TextureRow{
            "only_the_objects_folder", {{"WALL.JPG", make_jpeg(16, 16, false)}}, "WALL.JPG", 0, 0},
        TextureRow{"missing", {}, "WALL.JPG", 0, 0},
        TextureRow{"grey_jpeg_is_no_texture",
                   {{"data\\objects\\WALL.JPG", make_jpeg(16, 16, true)}},
                   "WALL.JPG",
                   0,
                   0},
        TextureRow{
            "not_a_jpeg", {{"data\\objects\\WALL.PNG", Bytes(400, 0x89)}}, "WALL.PNG", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Model, ModelWithoutTextureDropsThePreviousPicture) {
    // a.3ds names a map that is in the archive, while b.3ds has an object but no material;
    // absent.3ds, read last, is in no entry.
    dir_.write_archive({{"data\\objects\\a.3ds", file(material(texture_map("A.JPG")))},
                        {"data\\objects\\b.3ds", file(object("B", {}))},
                        {"data\\objects\\A.JPG", make_jpeg(8, 8, false)}});
    read_model_3ds(&mesh_, "data\\objects\\a.3ds");
    // Without a picture from the first model, the null check after the second read would prove
    // nothing.
    ASSERT_NE(mesh_.texture.pixels, nullptr);
    read_model_3ds(&mesh_, "data\\objects\\b.3ds");
    EXPECT_EQ(mesh_.texture.pixels, nullptr);
    read_model_3ds(&mesh_, "data\\objects\\absent.3ds");
    // A model that cannot be found leaves the record and the report as empty as a stream of no
    // bytes does: the name "B" from the previous read is gone too.
    EXPECT_EQ(describe(mesh_), "'' v f uv lights");
}

// ---- A model exported by assimp, the tool an author is told to use ------------------------------

// assimp writes the object name "defaultobject_defaultobject_0" (over 20 bytes), a material and
// a keyframer section: the tetrahedron must come through whole.
TEST_F(Model, AssimpExportOfAnObjFileReadsWhole) {
    // The shell's exit status tells whether the tool is there; without it the test is skipped, not
    // failed.
    if (std::system("command -v assimp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "assimp (Debian package assimp-utils) is not installed";
    std::filesystem::path obj = dir_.path() / "tetrahedron.obj";
    std::filesystem::path model = dir_.path() / "tetrahedron.3ds";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before assimp opens it. Vertex numbers in an OBJ file start at 1.
    std::ofstream(obj) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                          "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    // The paths are quoted in case the folder name has spaces. Only standard output is thrown
    // away, so error messages of the tool still reach the test log.
    std::string command =
        "assimp export '" + obj.string() + "' '" + model.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(model, std::ios::binary);
    // Stream buffer iterators copy the bytes unchanged, without skipping white space. The extra
    // parentheses keep the line from being parsed as a function declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read(bytes);
    // The name is 29 characters long and its first 20 are kept; the reader must still go on after
    // its terminating zero, or the mesh chunks behind it would be misread.
    EXPECT_EQ(std::string(mesh_.object_name, strnlen(mesh_.object_name, 20)),
              "defaultobject_defaul");
    // Four vertices for four faces means the corners are shared. The check at the end looks at
    // floats 9 to 11, the fourth vertex, which is (0,0,1) in the OBJ file.
    EXPECT_EQ(mesh_.vertex_count, 4u);
    EXPECT_EQ(mesh_.face_count, 4u);
    EXPECT_EQ(last_model_report().dropped_faces, 0u);
    // The stored tetrahedron keeps its corners, with the second and third coordinates exchanged.
    EXPECT_EQ(triple(mesh_.vertices + 9), "(0,1,0)");
}

// ---- Real models made by modelling packages -----------------------------------------------------

struct RealModel {
    const char* file;
    const char* object_name;
    // Counts for the one object left in the record: where a file holds several, it is the one read
    // last.
    uint32_t vertices, faces, uvs, lights;
    bool camera;
    // An empty string means that the report names no texture map.
    const char* map_name;
};

class RealModels : public Model, public ::testing::WithParamInterface<RealModel> {};

TEST_P(RealModels, ReadToTheirCounts) {
    const RealModel& row = GetParam();
    std::filesystem::path path = std::filesystem::path(SARVENITH_FIXTURES_DIR) / "3ds" / row.file;
    // The fixture folder is optional: a row whose file is not there is skipped, so a run without
    // the models still passes.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no real 3DS models at " << path.parent_path();
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read(bytes);
    EXPECT_EQ(std::string(mesh_.object_name, strnlen(mesh_.object_name, 20)), row.object_name);
    EXPECT_EQ(mesh_.vertex_count, row.vertices);
    EXPECT_EQ(mesh_.face_count, row.faces);
    EXPECT_EQ(mesh_.uv_count, row.uvs);
    EXPECT_EQ(mesh_.light_count, row.lights);
    EXPECT_EQ(last_model_report().camera_read, row.camera);
    EXPECT_STREQ(last_model_report().map_name, row.map_name);
    // Each face of these files refers to existing vertices, so a dropped one would mean that the
    // vertex or face list was misread.
    EXPECT_EQ(last_model_report().dropped_faces, 0u);
    // Every vertex of these closed models belongs to a face with an area: its normal is the mean
    // of unit vectors, never longer than 1 and never undefined.
    for (uint32_t v = 0; v < mesh_.vertex_count * 3; ++v)
        ASSERT_TRUE(std::isfinite(mesh_.normals[v])) << "normal component " << v;
}

// Files with mapping have as many uv pairs as vertices, such as 26 and 26; the two without mapping
// expect 0.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealModels,
    ::testing::Values(
        RealModel{"CameraRollAnim.3ds", "Camera01", 26, 12, 26, 0, true, ""},
        RealModel{"cube_with_diffuse_texture.3DS", "Quader01", 32, 12, 32, 0, false, "TEST.PNG"},
        RealModel{"cube_with_texture_transformations.3ds", "cube", 8, 12, 8, 0, false,
                  "texture.png"},
        RealModel{"cubes_with_alpha.3DS", "Quader05", 26, 12, 26, 0, false, "BERETTA_.JPG"},
        RealModel{"fels.3ds", "Default", 386, 768, 0, 0, false, ""},
        RealModel{"test1.3ds", "Box10", 32, 12, 32, 0, false, "IMAGE2.JPG"},
        RealModel{"testFormatDetection.3ds", "NoName1", 762, 1368, 0, 0, false, ""}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so test1.3ds becomes
        // test1_3ds. File names that differ only in other characters would end up the same, and
        // GoogleTest does not accept duplicate names.
        std::string name = info.param.file;
        for (char& c : name) {
            // isalnum is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast.
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

}  // namespace
