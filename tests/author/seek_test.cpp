// A seek against a new showing: after frames have moved every effect's state on, the engine's
// rewind and stepped advance to a time give the very frame a load and an advance to that time
// give (what `--frame` draws), backwards and forwards, through the random shake, the commands
// already applied and FlareFX's pulse.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/engine/engine_harness.h"
#include "tests/support/gl_harness.h"
#include "tests/support/golden_productions.h"

namespace {

using namespace engine_test;
using Frame = std::vector<uint8_t>;

constexpr const char* flare_then_object =
    "INI_01\n"
    "FXTIME FlareFX 0 2000\n"
    "FXTIME Object 2000 2000\n"
    "FXCOMMAND Object 2000 2000 1 2 0\n"
    "END_01\n";

struct SeekCase {
    const char* name;
    const char* script;
    uint32_t played_to;           // drawn frames from 0 to here first
    std::vector<uint32_t> seeks;  // then these, in this order
};

const SeekCase seek_cases[] = {
    // The shake's random draws (4000 to 5000) and the model commands done on the way.
    {"object", golden::object_script, 5500, {4650, 1500, 4500, 5500, 500, 4700}},
    // FlareFX's pulse after 14.5 s.
    {"flarefx", golden::flare_script, 15000, {14600, 3000, 14550}},
    {"warp", golden::warp_script, 5000, {3000, 500, 5000}},
    // Back from the Object effect into FlareFX: the Object's frames leave GL settings (its
    // lighting among them) that FlareFX never sets; the sought frame starts from the GL state
    // of the load, as a new showing's does.
    {"object_over_flare", flare_then_object, 3500, {1000, 3000, 500}},
};

constexpr uint32_t drawn_before_seeking = 300;  // ms of frames drawn before the first seek

class Seek : public OffscreenGl {};

TEST_F(Seek, GivesTheFrameOfANewShowing) {
    for (const SeekCase& production : seek_cases) {
        ProductionDir dir(std::string("seek_") + production.name);
        dir.write_script(production.script);
        dir.write_archive(small_effect_entries());
        InFolder in(dir.path());
        std::map<uint32_t, Frame> fresh;
        for (uint32_t t : production.seeks)
            fresh[t] = frame_after_advance(t, FrameMode::step_only);

        // The show moved on to `played_to`: stepped, then its last frames drawn.
        load_production();
        uint32_t ended = 0;
        uint32_t drawn_from = production.played_to - drawn_before_seeking;
        ASSERT_TRUE(engine_advance_to(drawn_from, &ended));
        for (uint64_t k = 0;; ++k) {
            uint32_t t = capture_frame_time(drawn_from, capture_default_fps, k);
            if (t > production.played_to)
                break;
            ASSERT_TRUE(engine_play_frame_at(t));
        }
        for (uint32_t t : production.seeks) {
            SCOPED_TRACE(std::string(production.name) + " seek to " + std::to_string(t));
            ASSERT_TRUE(engine_seek(t, &ended));
            ASSERT_TRUE(engine_play_frame_at(t));
            Frame sought = read_frame();
            bool same = sought == fresh[t];
            EXPECT_TRUE(same);
            if (!same) {
                std::string name = std::string("seek_") + production.name + "_" + std::to_string(t);
                save_frame(sought, name + "_sought");
                save_frame(fresh[t], name + "_fresh");
            }
        }
    }
    engine_reset();
}

}  // namespace
