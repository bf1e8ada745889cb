// A frame after a stepped advance (steps alone, no GL call) is byte for byte the frame after a
// drawn advance (every earlier frame drawn), for the golden productions and for the default
// production at times spread over every section and effect type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/engine/engine_harness.h"
#include "tests/support/gl_harness.h"
#include "tests/support/golden_productions.h"

namespace {

using namespace engine_test;
namespace fs = std::filesystem;
using Frame = std::vector<uint8_t>;

// One drawn pass from the start, reading back the frames at `times` (on the 60-frames grid): the
// drawn advance to each of them and its frame, all in one pass.
std::map<uint32_t, Frame> drawn_pass(const std::vector<uint32_t>& times) {
    load_production();
    std::map<uint32_t, Frame> frames;
    uint32_t last = *std::max_element(times.begin(), times.end());
    for (uint64_t k = 0;; ++k) {
        uint32_t t = capture_frame_time(0, capture_default_fps, k);
        if (t > last || !engine_play_frame_at(t))
            break;
        if (std::find(times.begin(), times.end(), t) != times.end())
            frames[t] = offscreen_read_rgb();
    }
    return frames;
}

bool lit(const Frame& frame) {
    return std::any_of(frame.begin(), frame.end(), [](uint8_t value) { return value > 8; });
}

class SteppedAdvance : public OffscreenGl {
protected:
    // Every time of `times` stepped to and drawn, against the drawn pass; frames that differ are
    // kept for a person to look at.
    void expect_same_frames(const std::string& production, const std::vector<uint32_t>& times) {
        std::vector<uint32_t> grid_times;
        for (uint32_t t : times) {
            if (on_showing_grid(t))
                grid_times.push_back(t);
        }
        std::map<uint32_t, Frame> drawn;
        if (!grid_times.empty())
            drawn = drawn_pass(grid_times);
        for (uint32_t t : times) {
            SCOPED_TRACE(production + " at " + std::to_string(t));
            if (!on_showing_grid(t))
                drawn[t] = frame_after_advance(t, FrameMode::draw);
            ASSERT_EQ(drawn.count(t), 1u) << "the drawn pass ended before";
            Frame stepped = frame_after_advance(t, FrameMode::step_only);
            EXPECT_TRUE(lit(stepped));
            bool same = stepped == drawn[t];
            EXPECT_TRUE(same);
            if (!same) {
                std::string name = "advance_" + production + "_" + std::to_string(t);
                save_frame(drawn[t], name + "_drawn");
                save_frame(stepped, name + "_stepped");
            }
        }
    }
};

struct GoldenProduction {
    const char* name;
    const char* script;
    bool text;  // the TextWriter production, with its own sprite
    std::vector<uint32_t> times;
};

// The golden frames' productions at their golden times (17430 lies between two frames of the
// showing) and a few more: RTT over the Object effect and over FlareFX, and FlareFX's pulse.
const GoldenProduction golden_productions[] = {
    {"fades", golden::fades_script, false, {250, 750, 1250, 1750}},
    {"object", golden::object_script, false, {500, 1500, 2500, 3500, 4500, 4650, 5500}},
    {"flarefx", golden::flare_script, false, {12000, 14550, 14600}},
    {"warp", golden::warp_script, false, {500, 3000, 5000}},
    {"warp_object", golden::warp_object_script, false, {1500, 1950}},
    {"textwriter", golden::textwriter_script, true, {17430}},
};

TEST_F(SteppedAdvance, GoldenProductions) {
    for (const GoldenProduction& production : golden_productions) {
        ProductionDir dir(std::string("advance_") + production.name);
        dir.write_script(production.script);
        dir.write_archive(production.text ? golden::textwriter_entries()
                                          : golden::effect_entries());
        InFolder in(dir.path());
        expect_same_frames(production.name, production.times);
    }
    engine_reset();
}

// The default production: the FlareFX section with its fade, its pulse and the first TextWriter
// frames; the Object section through every model change, inside and outside the shake, with RTT,
// fades, flashes and words over it, FlareFX over it (with its pulse), inside the particle window
// (local 121000 to 124700), the grey model and the zoom at the end.
const std::vector<uint32_t> default_production_times = {
    1000,   9000,   15000,  19000,  22950,  23050,  26000,  34900,  44500,  45200,
    47000,  50000,  58000,  72000,  77500,  85000,  95000,  100000, 107000, 115000,
    121500, 124000, 136000, 145000, 150000, 160000, 168000, 190000, 205000, 208000,
};

TEST_F(SteppedAdvance, DefaultProduction) {
    fs::path production = fs::path(SARVENITH_BINARY_DIR) / "production";
    if (!fs::exists(production / "conf.dat") || !fs::exists(production / "data.dat"))
        GTEST_SKIP() << "no default production in " << production;
    InFolder in(production);
    expect_same_frames("default", default_production_times);
    engine_reset();
}

}  // namespace
