// Load, play and reset, again and again: after every reset no texture and no display list the
// load made is left, every block is given back, and (in the sanitizer build) nothing leaks. The
// production is small but has every effect type.
//
// By hand, over another production and more cycles (in build-asan/tests):
//   SARVENITH_CYCLE_PRODUCTION=/path/to/production SARVENITH_CYCLES=100 ./reset_cycle_test
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/engine.h"
#include "platform/blocks.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/gl_harness.h"

namespace {

using namespace engine_test;

const char* every_effect_script =
    "INI_01\n"
    "FXTIME Object 0 3000\n"
    "FXTIME Flash 100 100\n"
    "FXTIME FadeFromWhite 200 500\n"
    "FXTIME FadeToWhite 300 500\n"
    "FXTIME FadeFromBlack 400 500\n"
    "FXTIME FadeToBlack 500 500\n"
    "FXTIME FlareFX 600 1000\n"
    "FXTIME RTT 1000 500\n"
    "FXTIME TextWriter 0 20000\n"
    "FXTIME Null 2500 100\n"
    "FXCOMMAND Object 0 1000 1 5 0\n"
    "FXCOMMAND Object 0 3000 5 1 0\n"
    "FXCOMMAND Object 1000 1000 1 6 0\n"
    "FXCOMMAND Object 2000 1000 8 30 90\n"
    "FXCOMMAND Object 2000 1000 10 1 0\n"
    "END_01\n";

// Names the GL has live of each kind, among every name handed out so far: Mesa hands out the name
// after the largest it has given, so the next name bounds them all.
struct LiveNames {
    int textures = 0;
    int lists = 0;
};

LiveNames live_names() {
    GLuint next_texture = 0;
    glGenTextures(1, &next_texture);
    GLuint next_list = glGenLists(1);
    LiveNames live;
    for (GLuint name = 1; name < next_texture; ++name)
        live.textures += glIsTexture(name) ? 1 : 0;
    for (GLuint name = 1; name < next_list; ++name)
        live.lists += glIsList(name) ? 1 : 0;
    glDeleteTextures(1, &next_texture);
    glDeleteLists(next_list, 1);
    return live;
}

int cycles() {
    const char* text = getenv("SARVENITH_CYCLES");
    return text && *text ? atoi(text) : 3;
}

using ResetCycle = OffscreenGl;

TEST_F(ResetCycle, GivesBackEveryTextureListAndBlock) {
    ProductionDir dir("reset_cycle");
    dir.write_script(every_effect_script);
    dir.write_archive(small_effect_entries());
    const char* other = getenv("SARVENITH_CYCLE_PRODUCTION");
    InFolder in(other && *other ? std::filesystem::path(other) : dir.path());

    engine_reset();
    size_t blocks_before = live_block_count();
    for (int cycle = 0; cycle < cycles(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        load_production();
        for (uint32_t t = 0; t <= 3000; t += 250)
            ASSERT_TRUE(engine_play_frame_at(t));
        LiveNames loaded = live_names();
        EXPECT_GT(loaded.textures, 0);
        EXPECT_GT(loaded.lists, 0);
        engine_reset();
        LiveNames left = live_names();
        EXPECT_EQ(left.textures, 0);
        EXPECT_EQ(left.lists, 0);
        EXPECT_EQ(live_block_count(), blocks_before);
    }
}

// A reset in the middle of the load pass, the read-ahead still holding what the later types would
// take: it is ended with the rest, everything is given back, and the next load loads whole.
TEST_F(ResetCycle, EndsTheLoadersInTheMiddleOfTheLoad) {
    ProductionDir dir("reset_mid_load");
    dir.write_script(every_effect_script);
    dir.write_archive(small_effect_entries());
    InFolder in(dir.path());

    engine_reset();
    size_t blocks_before = live_block_count();
    read_script_file(timeline, script_file_name);
    engine_load_begin();
    ASSERT_NE(engine_load_step(), nullptr);  // Object, the first type of the script
    engine_reset();
    LiveNames left = live_names();
    EXPECT_EQ(left.textures, 0);
    EXPECT_EQ(left.lists, 0);
    EXPECT_EQ(live_block_count(), blocks_before);

    load_production();
    ASSERT_TRUE(engine_play_frame_at(500));
    EXPECT_GT(live_names().lists, 0);
    engine_reset();
}

}  // namespace
