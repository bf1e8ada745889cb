// A production loaded after another has played and the engine was reset draws, frame for frame,
// what a new process draws of it: the capture program run on it gives the same bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/png_file.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/gl_harness.h"
#include "tests/support/golden_productions.h"

namespace {

using namespace engine_test;
namespace fs = std::filesystem;

struct ReloadCase {
    const char* name;
    const char* first_script;  // played first, to `first_until` (the last frames drawn)
    uint32_t first_until;
    const char* second_script;  // then loaded after a reset, drawn from `from` to `to`
    uint32_t from, to;
};

// The Object effect's state and the random source its shake draws from; FlareFX's pulse after a
// production that left the scene angles, the drift and the pulse elsewhere.
const ReloadCase reload_cases[] = {
    {"ObjectAfterObject", golden::object_script, 5600, golden::object_script, 4400, 4600},
    {"FlareAfterWarp", golden::warp_script, 4000, golden::flare_script, 14500, 14700},
    {"WarpAfterObject", golden::object_script, 3000, golden::warp_object_script, 1400, 1600},
};

class Reload : public OffscreenGl, public ::testing::WithParamInterface<ReloadCase> {};

void PrintTo(const ReloadCase& row, std::ostream* out) {
    *out << row.name;
}

constexpr uint32_t fps = 20;

TEST_P(Reload, SecondProductionDrawsAsInANewProcess) {
    const ReloadCase& row = GetParam();
    ProductionDir first("reload_first"), second("reload_second");
    first.write_script(row.first_script);
    first.write_archive(small_effect_entries());
    second.write_script(row.second_script);
    second.write_archive(small_effect_entries());

    {
        InFolder in(first.path());
        load_production();
        uint32_t ended = 0;
        ASSERT_TRUE(engine_advance_to(row.first_until - 100, &ended));
        for (uint32_t t = row.first_until - 100; t <= row.first_until; t += 50)
            ASSERT_TRUE(engine_play_frame_at(t));
    }
    std::vector<std::vector<uint8_t>> frames;
    {
        InFolder in(second.path());
        load_production();
        uint32_t ended = 0;
        ASSERT_TRUE(engine_advance_to(row.from, &ended));
        for (uint32_t k = 0; capture_frame_time(row.from, fps, k) <= row.to; ++k) {
            ASSERT_TRUE(engine_play_frame_at(capture_frame_time(row.from, fps, k)));
            frames.push_back(offscreen_read_rgb());
        }
    }
    engine_reset();

    fs::path out = second.path() / "frames";
    std::string command = std::string("cd '") + second.path().string() + "' && '" +
                          SARVENITH_CAPTURE + "' --quiet --capture '" + out.string() + "' --from " +
                          std::to_string(row.from) + " --to " + std::to_string(row.to) + " --fps " +
                          std::to_string(fps) + " .";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        char name[32];
        snprintf(name, sizeof name, "frame_%06zu.png", k);
        std::vector<uint8_t> expected;
        int width = 0, height = 0;
        ASSERT_TRUE(png_read_rgb((out / name).string(), expected, width, height));
        EXPECT_TRUE(frames[k] == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, Reload, ::testing::ValuesIn(reload_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
