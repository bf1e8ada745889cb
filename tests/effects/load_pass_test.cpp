// The load pass over the loaders that share entries (FlareFX and TextWriter the flare sprite, the
// Object effect's lists and particle modes the models xx006 and xx007), from a solid archive
// packed in the order the pass asks for its entries: each byte of it is decoded once, and the
// second user gets the same bytes as the first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "effects/flare_sprite.h"
#include "effects/flarefx.h"
#include "effects/object.h"
#include "effects/object_models.h"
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

// Every entry the Object loader reads, in the order it reads them: the fifteen layer sets (mask,
// foreground, background), then the models in file order. A missing entry would have the
// extractor look through the rest of the archive for it.
std::vector<PackEntry> object_entries() {
    std::vector<PackEntry> entries;
    for (int n = 1; n <= 15; ++n) {
        auto grey = [n](int, int, int) { return n * 16; };
        entries.push_back({layer_entry("MSK", n), jpeg_of(512, 512, 1, grey)});
        entries.push_back({layer_entry("FG", n), jpeg_of(512, 512, 3, grey)});
        entries.push_back({layer_entry("BG", n), jpeg_of(512, 512, 3, grey)});
    }
    for (const ObjectModelFile& model : object_model_files) {
        object_files::Model shape = model.slot == 5   ? object_files::particle_ball(300, 6)
                                    : model.slot == 6 ? object_files::particle_ball(200, 6)
                                                      : object_files::cube(1, 0, 0);
        Bytes file = shape.file();
        entries.push_back({model.entry_name, {file.begin(), file.end()}});
    }
    return entries;
}

std::vector<uint8_t> texture_texels(GLuint texture) {
    std::vector<uint8_t> texels(64 * 64 * 3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

struct LoadOrder {
    const char* name;
    std::vector<const char*> types;  // the timeline's entries, one per type, in slot order
};

class LoadPassReads : public OffscreenGl, public ::testing::WithParamInterface<LoadOrder> {};

TEST_P(LoadPassReads, EachByteOfTheSolidArchiveOnce) {
    const LoadOrder& order = GetParam();
    std::vector<uint8_t> sprite = make_flare_sprite();
    std::vector<PackEntry> entries;
    bool sprite_packed = false;
    for (const char* type : order.types) {
        if (std::string(type) == "Object") {
            for (PackEntry& entry : object_entries())
                entries.push_back(std::move(entry));
        } else if (!sprite_packed) {
            entries.push_back({flare_sprite_entry, sprite});  // where the first of the two reads it
            sprite_packed = true;
        }
    }
    uint64_t archive_bytes = 0;
    for (const PackEntry& entry : entries)
        archive_bytes += entry.data.size();
    ProductionDir production("load_pass_once", /*enter=*/true);
    PackOptions options;
    options.solid = true;
    write_file(production.path() / "data.dat", pack_archive(entries, options));

    archive_reset();
    archive_set_log_path(nullptr);
    timeline_reset();
    shell_reset();
    for (const char* type : order.types)
        add_entry(timeline, type, 0, 1000);
    uint64_t before = archive_bytes_decoded();
    load_pass(timeline);
    EXPECT_EQ(archive_bytes_decoded() - before, archive_bytes);

    EXPECT_EQ(texture_texels(flarefx.texture), sprite);
    const ObjectResources& r = object_resources;
    EXPECT_EQ(r.particle_mesh_5.face_count, 300u);
    EXPECT_EQ(r.particle_mesh_6.face_count, 200u);
    EXPECT_NE(r.model_lists[5], 0u);
    EXPECT_NE(r.model_lists[6], 0u);

    for (const FxType& type : effect_registry)
        type.unload();
    timeline_reset();
    archive_reset();
}

const LoadOrder load_orders[] = {
    {"ObjectThenSpriteTwice", {"Object", "FlareFX", "TextWriter"}},
    {"SpriteFirstForTextWriter", {"TextWriter", "Object", "FlareFX"}},
};
INSTANTIATE_TEST_SUITE_P(Orders, LoadPassReads, ::testing::ValuesIn(load_orders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
