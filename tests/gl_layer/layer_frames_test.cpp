// The engine over the fixed-function layer against Mesa's own GL 1.1: each frame drawn by
// sarvenith-capture-layer (the effects' GL 1.1 calls carried out with shaders in a core-profile
// context, where GL 1.1 itself does not exist) and by sarvenith-capture (Mesa's fixed function)
// must agree to a peak signal-to-noise ratio of at least 35 dB. The frames are the golden
// productions' and one or more of every effect type of the default production; both pictures are
// kept in build/tests/frames/gl_layer/ for a person to look at.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/png_file.h"
#include "tests/support/golden_productions.h"
#include "tests/support/picture_psnr.h"
#include "tests/support/production_files.h"
#include "tests/support/show_frames.h"

namespace fs = std::filesystem;

namespace {

constexpr double least_psnr = 35;

using FrameTime = ShowFrameTime;

// A production and the frames of it to compare; the production is made once for all of them.
struct LayerProduction {
    const char* name;
    const char* script;  // null: the default production
    std::vector<PackEntry> (*entries)();
    std::vector<FrameTime> frames;
};

std::vector<PackEntry> no_entries() {
    return {};
}

// The default production's frames of every effect type, and two late in the show that only a
// long advance reaches.
std::vector<FrameTime> default_production_frames() {
    std::vector<FrameTime> frames(std::begin(default_show_frames), std::end(default_show_frames));
    frames.push_back({"second_flarefx", 97000});
    frames.push_back({"object_late", 190000});
    return frames;
}

const LayerProduction layer_productions[] = {
    // The golden frames' productions.
    {"fades",
     golden::fades_script,
     no_entries,
     {{"flash", 250}, {"to_black_over_flash", 750}, {"two_at_once", 1750}}},
    {"object",
     golden::object_script,
     golden::effect_entries,
     {{"layers_only", 500},
      {"lit_cube_in_layers", 1500},
      {"model_29", 2500},
      {"points_and_particles_of_model_5", 3500},
      {"textured_additive_shaken", 4500},
      {"particles_of_model_6", 5500}}},
    {"flarefx",
     golden::flare_script,
     golden::effect_entries,
     {{"before_pulse", 12000}, {"pulse", 14550}}},
    {"rtt",
     golden::warp_script,
     golden::effect_entries,
     {{"over_fade", 500}, {"over_flarefx", 3000}}},
    {"rtt_object", golden::warp_object_script, golden::effect_entries, {{"over_object", 1500}}},
    {"textwriter", golden::textwriter_script, golden::textwriter_entries, {{"word", 17430}}},
    // The default production: every effect type that draws, most of them over others.
    {"default", nullptr, nullptr, default_production_frames()},
};

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// For the test's name in failures.
void PrintTo(const LayerProduction& production, std::ostream* out) {
    *out << production.name;
}

// Runs `program --frame time out folder`; true when it wrote the frame.
bool capture_frame(const char* program, uint32_t time, const fs::path& out,
                   const fs::path& folder) {
    std::string command = quoted(program) + " --frame " + std::to_string(time) + " " + quoted(out) +
                          " " + quoted(folder) + " 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The share of pixels that are not black, in per cent: a comparison of two black frames would
// prove nothing.
int lit_percent(const std::vector<uint8_t>& rgb) {
    size_t lit = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        lit += rgb[i] + rgb[i + 1] + rgb[i + 2] > 24;
    return int(lit * 100 / (rgb.size() / 3));
}

class LayerFrames : public ::testing::TestWithParam<LayerProduction> {};

// Captures `frame` with both programs into `kept` and compares them.
void compare_frame(const LayerProduction& production, const FrameTime& frame,
                   const fs::path& folder, const fs::path& kept) {
    std::string name = std::string(production.name) + "_" + frame.name;
    SCOPED_TRACE(name);
    fs::path layer_png = kept / (name + "_layer.png");
    fs::path gl11_png = kept / (name + "_gl11.png");
    ASSERT_TRUE(capture_frame(SARVENITH_CAPTURE_LAYER, frame.time, layer_png, folder));
    ASSERT_TRUE(capture_frame(SARVENITH_CAPTURE, frame.time, gl11_png, folder));

    std::vector<uint8_t> layer, gl11;
    int width = 0, height = 0, gl11_width = 0, gl11_height = 0;
    ASSERT_TRUE(png_read_rgb(layer_png.string(), layer, width, height));
    ASSERT_TRUE(png_read_rgb(gl11_png.string(), gl11, gl11_width, gl11_height));
    ASSERT_EQ(width, gl11_width);
    ASSERT_EQ(height, gl11_height);
    double ratio = psnr(layer, gl11);
    std::printf("PSNR %-45s %6u ms  %7.2f dB  (%d%% lit)\n", name.c_str(), frame.time, ratio,
                lit_percent(gl11));
    EXPECT_GE(ratio, least_psnr);
    EXPECT_GT(lit_percent(gl11), 0) << "a black frame proves nothing";
}

}  // namespace

TEST_P(LayerFrames, MatchMesasOwnGl11) {
    const LayerProduction& production = GetParam();
    fs::path folder = SARVENITH_DEFAULT_PRODUCTION;
    std::unique_ptr<ProductionDir> made;
    if (production.script) {
        made = std::make_unique<ProductionDir>(std::string("layer_") + production.name);
        made->write_script(production.script);
        made->write_archive(production.entries());
        folder = made->path();
    } else if (!fs::exists(folder / "data.dat")) {
        GTEST_SKIP() << "the default production is not built: " << folder;
    }
    fs::path kept = fs::path(SARVENITH_BINARY_DIR) / "tests" / "frames" / "gl_layer";
    fs::create_directories(kept);
    for (const FrameTime& frame : production.frames)
        compare_frame(production, frame, folder, kept);
}

INSTANTIATE_TEST_SUITE_P(GlLayer, LayerFrames, ::testing::ValuesIn(layer_productions),
                         [](const ::testing::TestParamInfo<LayerProduction>& info) {
                             return std::string(info.param.name);
                         });
