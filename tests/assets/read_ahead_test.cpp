// The load pass with the read-ahead against the same load without it, over a solid archive with
// each kind of fault the load meets: the same textures, models, lists and sprite under the same
// names, the same lines on stderr in the same order, the same extraction log, each byte decoded
// as often; and the read-ahead made every read itself (its announcements agree with the loads).
#include "assets/read_ahead.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "effects/flare_sprite.h"
#include "effects/flarefx.h"
#include "effects/object.h"
#include "effects/object_models.h"
#include "platform/blocks.h"
#include "tests/support/flare_sprite_file.h"
#include "tests/support/gl_harness.h"
#include "tests/support/object_production.h"
#include "timeline/playback.h"
#include "timeline/registry.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace {

using object_files::jpeg_of;
using object_files::layer_entry;

constexpr const char* map_entry = "data\\objects\\MAP.JPG";

// The entries in the order the load pass over FlareFX, Object and TextWriter reads them; the first
// model names a texture map, packed right after it.
std::vector<PackEntry> production_entries() {
    std::vector<PackEntry> entries = {{flare_sprite_entry, make_flare_sprite()}};
    for (int n = 1; n <= 15; ++n) {
        auto level = [n](int x, int y, int c) { return (x / 8 + y / 8 + c * 40 + n * 16) % 256; };
        entries.push_back({layer_entry("MSK", n), jpeg_of(512, 512, 1, level)});
        entries.push_back({layer_entry("FG", n), jpeg_of(512, 512, 3, level)});
        entries.push_back({layer_entry("BG", n), jpeg_of(512, 512, 3, level)});
    }
    for (const ObjectModelFile& model : object_model_files) {
        object_files::Model shape = model.slot == 0   ? object_files::mapped_square(2, "MAP.JPG")
                                    : model.slot == 5 ? object_files::particle_ball(1300, 6)
                                    : model.slot == 6 ? object_files::particle_ball(200, 6)
                                                      : object_files::cube(1, 10, 20);
        Bytes file = shape.file();
        entries.push_back({model.entry_name, {file.begin(), file.end()}});
        if (model.slot == 0)
            entries.push_back({map_entry, jpeg_of(32, 16, 3, [](int x, int, int) { return x; })});
    }
    return entries;
}

std::vector<PackEntry>::iterator find_entry(std::vector<PackEntry>& entries, const char* name) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->name == name)
            return it;
    ADD_FAILURE() << name << " not packed";
    return entries.end();
}

// The stored CRC of the entry's data changed, its header's own CRC made to match: the header reads
// whole, the entry fails its CRC test alone.
void damage_entry(Bytes& archive, const std::string& name) {
    std::string text(archive.begin(), archive.end());
    size_t name_at = text.find(name);
    ASSERT_NE(name_at, std::string::npos);
    size_t header = name_at - 32;  // the name follows the file header's 32 fixed bytes
    archive[header + 16] ^= 0x5A;  // the file CRC
    uint16_t header_size = uint16_t(archive[header + 5] | archive[header + 6] << 8);
    crc32_build_table();
    uint16_t crc = uint16_t(~crc32_add(0xFFFFFFFFu, archive.data() + header + 2, header_size - 2));
    archive[header] = uint8_t(crc);
    archive[header + 1] = uint8_t(crc >> 8);
}

struct Fault {
    const char* name;
    std::function<void(std::vector<PackEntry>&)> change_entries;
    const char* damaged;  // an entry whose data fails its CRC, or null
};
void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

const Fault faults[] = {
    {"Whole", [](std::vector<PackEntry>&) {}, nullptr},
    {"SelectedPictureMissing",
     [](std::vector<PackEntry>& e) { e.erase(find_entry(e, "data\\layers\\MSK_layer_1.jpg")); },
     nullptr},
    {"UnselectedPictureMissing",
     [](std::vector<PackEntry>& e) { e.erase(find_entry(e, "data\\layers\\FG_layer_7.jpg")); },
     nullptr},
    {"PictureNotAJpeg",
     [](std::vector<PackEntry>& e) {
         find_entry(e, "data\\layers\\FG_layer_1.jpg")->data = {'n', 'o', 't', ' ', 'a'};
     },
     nullptr},
    {"DamagedPicture", [](std::vector<PackEntry>&) {}, "data\\layers\\BG_layer_2.jpg"},
    {"DamagedModel", [](std::vector<PackEntry>&) {}, "data\\objects\\xx005.3ds"},
    {"SpriteMissing", [](std::vector<PackEntry>& e) { e.erase(find_entry(e, flare_sprite_entry)); },
     nullptr},
    {"ModelMapMissing", [](std::vector<PackEntry>& e) { e.erase(find_entry(e, map_entry)); },
     nullptr},
};

// Names are told from the load's first name of their kind: Mesa gives every load new names, the
// same steps apart when the same names are asked for in the same order.
std::string name_text(GLuint name, GLuint first) {
    return name ? "#" + std::to_string(name - first) + ":" : "#none:";
}

std::string texture_digest(GLuint texture, GLenum format, int channels, GLuint first) {
    if (!texture)
        return "none;";
    std::string name = name_text(texture, first);
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::string texels(size_t(width) * height * channels, '\0');
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, texels.data());
    return name + std::to_string(width) + "x" + std::to_string(height) + ":" +
           std::to_string(std::hash<std::string>{}(texels)) + ";";
}

// What a model list draws, as GL's feedback gives it: every corner's window position, colour (lit
// by the list's own lights) and texture coordinates.
std::string list_digest(GLuint list, GLuint first) {
    std::vector<GLfloat> feedback(1 << 20);
    glFeedbackBuffer(GLsizei(feedback.size()), GL_3D_COLOR_TEXTURE, feedback.data());
    glRenderMode(GL_FEEDBACK);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glCallList(list);
    glPopAttrib();
    GLint values = glRenderMode(GL_RENDER);
    std::string bytes(reinterpret_cast<const char*>(feedback.data()),
                      size_t(std::max(values, 0)) * sizeof(GLfloat));
    return name_text(list, first) + std::to_string(values) + ":" +
           std::to_string(std::hash<std::string>{}(bytes)) + ";";
}

std::string mesh_digest(const Mesh3ds& mesh) {
    std::string faces(reinterpret_cast<const char*>(mesh.faces), mesh.face_count * 6);
    std::string normals(reinterpret_cast<const char*>(mesh.normals), mesh.vertex_count * 12);
    return std::to_string(mesh.face_count) + ":" + std::to_string(std::hash<std::string>{}(faces)) +
           ":" + std::to_string(std::hash<std::string>{}(normals)) + ";";
}

// Everything the load made that the show draws from.
std::string loaded_digest() {
    const ObjectResources& r = object_resources;
    GLuint first_texture = flarefx.texture;
    std::string digest = texture_digest(flarefx.texture, GL_RGB, 3, first_texture);
    for (int n = 1; n <= 15; ++n) {
        digest += texture_digest(r.layer_sets[n].msk, GL_LUMINANCE, 1, first_texture);
        digest += texture_digest(r.layer_sets[n].fg, GL_RGB, 3, first_texture);
        digest += texture_digest(r.layer_sets[n].bg, GL_RGB, 3, first_texture);
    }
    digest += texture_digest(r.model_textures[0], GL_RGB, 3, first_texture);
    GLuint first_list = r.model_lists[object_model_files[0].slot];
    for (GLuint list : r.model_lists)
        digest += list_digest(list, first_list);
    digest += mesh_digest(r.particle_mesh_5) + mesh_digest(r.particle_mesh_6);
    return digest;
}

// The log's records without their times.
std::string log_without_times(const std::string& path) {
    std::ifstream in(path);
    std::string line, records;
    while (std::getline(in, line)) {
        size_t ms = line.find(" ms (line ");
        records += (ms == std::string::npos ? line : line.substr(ms)) + "\n";
    }
    return records;
}

struct LoadResult {
    std::string digest;
    std::string said;  // stderr
    std::string log;
    uint64_t decoded;
};

class ReadAheadLoad : public OffscreenGl, public ::testing::WithParamInterface<Fault> {
protected:
    LoadResult load(bool read_ahead, const std::string& log_path) {
        read_ahead_allow(read_ahead);
        archive_reset();
        archive_set_log_path(log_path.c_str());
        timeline_reset();
        shell_reset();
        add_entry(timeline, "FlareFX", 0, 1000);
        add_entry(timeline, "Object", 1000, 2000);
        add_entry(timeline, "TextWriter", 2000, 3000);
        uint64_t before = archive_bytes_decoded();
        testing::internal::CaptureStderr();
        load_pass(timeline);
        LoadResult result;
        result.said = testing::internal::GetCapturedStderr();
        result.decoded = archive_bytes_decoded() - before;
        result.digest = loaded_digest();
        result.log = log_without_times(log_path);
        for (const FxType& type : effect_registry)
            type.unload();
        timeline_reset();
        archive_reset();
        archive_set_log_path(nullptr);
        read_ahead_allow(true);
        return result;
    }
};

TEST_P(ReadAheadLoad, LoadsWhatTheLoadAloneLoads) {
    const Fault& fault = GetParam();
    std::vector<PackEntry> entries = production_entries();
    fault.change_entries(entries);
    PackOptions options;
    options.solid = true;
    Bytes archive = pack_archive(entries, options);
    if (fault.damaged)
        damage_entry(archive, fault.damaged);
    ProductionDir production("read_ahead_load", /*enter=*/true);
    write_file(production.path() / "data.dat", archive);
    std::string log_path = (production.path() / "extract.log").string();

    LoadResult alone = load(false, log_path);
    LoadResult ahead = load(true, log_path);
    ReadAheadMisses misses = read_ahead_misses();

    EXPECT_EQ(ahead.digest, alone.digest);
    EXPECT_EQ(ahead.said, alone.said);
    EXPECT_EQ(ahead.log, alone.log);
    EXPECT_EQ(ahead.decoded, alone.decoded);
    EXPECT_EQ(misses.made_by_load, 0u);
    EXPECT_EQ(misses.never_taken, 0u);
    if (std::string(fault.name) != "Whole") {
        bool met = !alone.said.empty() || alone.log.find("Error") != std::string::npos;
        EXPECT_TRUE(met) << "the fault is not one the load meets";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadAheadLoad, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes in another order than the announcements, and a read never announced in between: each
// gets its own picture, the unannounced one made by the caller once the extractor is free.
TEST(ReadAhead, TakesOutOfOrderAndReadsNotAnnounced) {
    std::vector<PackEntry> entries;
    for (int k = 0; k < 4; ++k) {
        entries.push_back({"p" + std::to_string(k) + ".jpg",
                           jpeg_of(16, 16, 1, [k](int x, int, int) { return x * 8 + k; })});
    }
    PackOptions options;
    options.solid = true;
    ProductionDir production("read_ahead_order", /*enter=*/true);
    write_file(production.path() / "data.dat", pack_archive(entries, options));
    archive_reset();
    archive_set_log_path(nullptr);
    PictureLayout layout{16, 16, 1};
    for (const char* name : {"p0.jpg", "p1.jpg", "p3.jpg"})
        read_ahead_picture(name, layout, PictureVoice::said);
    read_ahead_start();
    auto first_texel = [&](const char* name) {
        unsigned char* pixels = load_archive_image(name, 16, 16, 1);
        int texel = pixels[1];  // x = 1: 8 + k, give or take the JPEG's rounding
        free_block(pixels, 16 * 16);
        return texel;
    };
    std::vector<int> texels;
    for (const char* name : {"p3.jpg", "p0.jpg", "p2.jpg", "p1.jpg"})
        texels.push_back(first_texel(name));
    read_ahead_end();
    ReadAheadMisses misses = read_ahead_misses();
    EXPECT_EQ(misses.made_by_load, 1u);  // p2
    EXPECT_EQ(misses.never_taken, 0u);
    std::vector<int> alone;
    for (const char* name : {"p3.jpg", "p0.jpg", "p2.jpg", "p1.jpg"})
        alone.push_back(first_texel(name));
    EXPECT_EQ(texels, alone);
    EXPECT_NE(texels[0], texels[1]);
    archive_reset();
}

// Work handed over after the start runs once, on a worker; the take waits for it, and work never
// taken still runs before the read-ahead ends (the records it touches are given back after). With
// no read-ahead running the caller is told to do it itself.
struct HandedWork {
    std::thread::id ran_on;
    int runs = 0;
};
void run_handed(void* user) {
    auto* work = static_cast<HandedWork*>(user);
    work->ran_on = std::this_thread::get_id();
    work->runs++;
}

TEST(ReadAhead, RunsWorkHandedOverOnAWorker) {
    ProductionDir production("read_ahead_hand_over", /*enter=*/true);
    write_file(production.path() / "data.dat",
               pack_archive({{"p.jpg", jpeg_of(16, 16, 1, [](int, int, int) { return 9; })}},
                            PackOptions{}));
    archive_reset();
    HandedWork no_read_ahead;
    EXPECT_FALSE(read_ahead_hand_over(run_handed, &no_read_ahead));

    read_ahead_picture("p.jpg", PictureLayout{16, 16, 1}, PictureVoice::said);
    read_ahead_start();
    HandedWork taken, never_taken;
    ASSERT_TRUE(read_ahead_hand_over(run_handed, &taken));
    ASSERT_TRUE(read_ahead_hand_over(run_handed, &never_taken));
    EXPECT_TRUE(read_ahead_take_work(run_handed, &taken));
    EXPECT_EQ(taken.runs, 1);
    EXPECT_NE(taken.ran_on, std::this_thread::get_id());
    EXPECT_FALSE(read_ahead_take_work(run_handed, &taken));  // taken once
    free_block(load_archive_image("p.jpg", 16, 16, 1), 16 * 16);
    read_ahead_end();
    EXPECT_EQ(never_taken.runs, 1);
    EXPECT_EQ(no_read_ahead.runs, 0);
    archive_reset();
}

}  // namespace
