// FlareFX: the pulse, the drift command, the camera-facing sprite and whole frames drawn into the
// offscreen context.
#include "effects/flarefx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "effects/flare_sprite.h"
#include "tests/support/flare_sprite_file.h"
#include "tests/support/gl_harness.h"
#include "tests/support/production_files.h"
#include "timeline/music.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace {

struct PulseCase {
    const char* name;
    uint32_t last_pulse_before;
    float scale_before;
    uint32_t local_time;
    uint32_t last_pulse_after;
    float scale_after;
    float brightness;
};

void PrintTo(const PulseCase& row, std::ostream* out) {
    *out << row.name;
}

const PulseCase pulse_cases[] = {
    {"NoneAt14500", 0, 1.0f, 14500, 0, 1.0f, 0.25f},
    {"NoneBeforeKeepsAnEarlierEntrysScale", 20000, 2.2f, 3000, 20000, 2.2f, 0.25f},
    {"FirstFrameAfter14500StartsOne", 0, 1.0f, 14501, 14501, 2.5f, 0.25f},
    {"HalfwayThrough", 14600, 2.5f, 14650, 14600, 2.3125f, 0.3625f},
    {"LastFrameOfAPulse", 14600, 2.5f, 14699, 14600, 2.12875f, 0.47275f},
    {"Exactly100LaterKeepsThePreviousScale", 14600, 2.14f, 14700, 14600, 2.14f, 0.25f},
    {"101LaterStartsANewOne", 14600, 2.14f, 14701, 14701, 2.5f, 0.25f},
    {"LaterEntryWithSmallerLocalTimeStartsOne", 20000, 2.2f, 15000, 15000, 2.5f, 0.25f},
};

class FlarePulse : public ::testing::TestWithParam<PulseCase> {};

TEST_P(FlarePulse, ScaleBrightnessAndStart) {
    const PulseCase& row = GetParam();
    flarefx.last_pulse_time = row.last_pulse_before;
    flarefx.scale = row.scale_before;
    float brightness = flarefx_pulse(row.local_time);
    EXPECT_EQ(flarefx.last_pulse_time, row.last_pulse_after);
    EXPECT_NEAR(flarefx.scale, row.scale_after, 1e-5);
    EXPECT_NEAR(brightness, row.brightness, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlarePulse, ::testing::ValuesIn(pulse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DriftCommandCase {
    const char* name;
    float code;
    float param1;
    uint32_t music_time;  // the command's window is 1000 to 2000
    bool drift_before;
    bool drift_after;
};

void PrintTo(const DriftCommandCase& row, std::ostream* out) {
    *out << row.name;
}

const DriftCommandCase drift_command_cases[] = {
    {"OneTurnsItOn", 0, 1.0f, 1500, false, true},
    {"ZeroTurnsItOff", 0, 0.0f, 1500, true, false},
    {"TwoTurnsItOff", 0, 2.0f, 1500, true, false},
    {"AlmostOneTurnsItOff", 0, 0.999f, 1500, true, false},
    {"Code0Point9CountsAs0", 0.9f, 0.0f, 1500, true, false},
    {"CodeMinus0Point5CountsAs0", -0.5f, 0.0f, 1500, true, false},
    {"Code1IsIgnored", 1, 0.0f, 1500, true, true},
    {"CodeTooLargeForAnIntIsIgnored", 3e9f, 0.0f, 1500, true, true},
    {"NaNCodeIsIgnored", std::numeric_limits<float>::quiet_NaN(), 0.0f, 1500, true, true},
    {"NotAtItsStart", 0, 0.0f, 1000, true, true},
    {"NotAtItsEnd", 0, 1.0f, 2000, false, false},
    {"FlagKeepsItsValueAfterTheWindow", 0, 1.0f, 2500, false, false},
    {"FlagKeepsItsValueBeforeTheWindow", 0, 0.0f, 900, true, true},
};

class FlareDriftCommand : public ::testing::TestWithParam<DriftCommandCase> {};

TEST_P(FlareDriftCommand, SetsTheDriftFlag) {
    const DriftCommandCase& row = GetParam();
    auto commands = std::make_unique<FxCommandTable>();
    commands->used[0] = 1;
    commands->start[0] = 1000;
    commands->end[0] = 2000;
    commands->code[0] = row.code;
    commands->param1[0] = row.param1;
    flarefx.drift = row.drift_before;
    flarefx_run_commands(row.music_time, *commands);
    EXPECT_EQ(flarefx.drift, row.drift_after);
    EXPECT_EQ(commands->done[0], 0) << "done flags are neither read nor set";
}

INSTANTIATE_TEST_SUITE_P(Cases, FlareDriftCommand, ::testing::ValuesIn(drift_command_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlareDriftCommandWalk, StopsAfterTheFirstUnusedSlotAndReachesTheLast) {
    auto commands = std::make_unique<FxCommandTable>();
    auto turn_off_at = [&](int slot) {
        commands->used[slot] = 1;
        commands->start[slot] = 1000;
        commands->end[slot] = 2000;
        commands->param1[slot] = 0;
    };
    // Slot 0 is used by a code the effect ignores, slot 1 is free, slot 2 holds a command.
    commands->used[0] = 1;
    commands->code[0] = 1;
    turn_off_at(2);
    flarefx.drift = true;
    flarefx_run_commands(1500, *commands);
    EXPECT_TRUE(flarefx.drift) << "a command past the first unused slot was applied";

    // Every slot used: the last one is still read, and nothing past it.
    for (int slot = 0; slot < command_slots; ++slot) {
        commands->used[slot] = 1;
        commands->code[slot] = 1;
    }
    turn_off_at(command_slots - 1);
    commands->code[command_slots - 1] = 0;
    flarefx_run_commands(1500, *commands);
    EXPECT_FALSE(flarefx.drift);
}

// The effect loaded from a production of the test's own, in the offscreen context.
class FlareFrames : public OffscreenGl {
protected:
    void SetUp() override {
        OffscreenGl::SetUp();
        archive_set_log_path(nullptr);
        dir_.write_archive({{flare_sprite_entry, make_flare_sprite()}});
        flarefx = FlareFxState{};
        scene_angles[0] = scene_angles[1] = scene_angles[2] = 0;
        flarefx_load();
        flarefx_enter();
    }

    // One frame on a cleared buffer, as the current entry, with the rings unturned.
    std::vector<uint8_t> frame_at(uint32_t local_time) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene_angles[1] = 0;
        flarefx_render(local_time);
        return read_frame();
    }

    ProductionDir dir_{"flarefx", true};
};

long lit_pixels(const std::vector<uint8_t>& rgb) {
    long lit = 0;
    for (size_t i = 0; i < rgb.size(); i += 3)
        lit += rgb[i] + rgb[i + 1] + rgb[i + 2] > 24;
    return lit;
}

TEST_F(FlareFrames, DrawsFiveRingsOf500AndTurnsTheNextFrame) {
    flarefx.drift = false;  // at 1000 the drift would still hold the figure below the view
    std::vector<uint8_t> frame = frame_at(1000);
    save_frame(frame, "flarefx_1000");
    EXPECT_EQ(flarefx.sprites_drawn, 2500u);
    EXPECT_EQ(scene_angles[1], -130.0f);
    EXPECT_GT(lit_pixels(frame), 2000);
    // Only the first half of each helix adds light, and it is yellow: red and green alike,
    // blue at most as bright.
    Rgb brightest{0, 0, 0};
    for (int y = 0; y < offscreen_height; ++y) {
        for (int x = 0; x < offscreen_width; ++x) {
            Rgb p = pixel_at(frame, x, y);
            if (p.r + p.g > brightest.r + brightest.g)
                brightest = p;
        }
    }
    EXPECT_GT(brightest.r, 100);
    EXPECT_LE(brightest.b, brightest.g);

    // The next frame reads the angle this one wrote: the rings have turned.
    flarefx_render(1000);
    std::vector<uint8_t> turned = read_frame();
    EXPECT_NE(turned, frame);
}

// Two FlareFX entries played through play_frame: the second starts with the drift flag and the
// scale that the first left, and its smaller local times start a pulse at once.
TEST_F(FlareFrames, StateCarriesOverToTheNextEntry) {
    timeline_reset();
    shell_reset();
    dir_.write_script(
        "INI_01 FXTIME FlareFX 0 16000 FXTIME FlareFX 16000 20000 "
        "FXCOMMAND FlareFX 100 1000 0 0 0 END_01");
    ASSERT_TRUE(read_script(timeline, "conf.dat"));
    music_use_virtual_clock(true);
    current_entry = &timeline[0];
    auto play_at = [](uint32_t music_time) {
        music_set_virtual_time(music_time);
        play_frame();
    };
    play_at(500);
    EXPECT_FALSE(flarefx.drift);
    play_at(15000);
    EXPECT_EQ(flarefx.last_pulse_time, 15000u);
    EXPECT_EQ(flarefx.scale, 2.5f);
    play_at(15040);
    float scale_left = flarefx.scale;
    EXPECT_LT(scale_left, 2.5f);

    play_at(16000);  // the second entry, local time 0
    EXPECT_EQ(current_entry, &timeline[1]);
    EXPECT_FALSE(flarefx.drift) << "the command of the first entry no longer holds, its flag does";
    EXPECT_EQ(flarefx.scale, scale_left);
    EXPECT_EQ(flarefx.last_pulse_time, 15000u);
    play_at(16000 + 14600);  // below the last pulse's local time
    EXPECT_EQ(flarefx.last_pulse_time, 14600u);
    EXPECT_EQ(flarefx.scale, 2.5f);
    timeline_reset();
}

struct DriftFrameCase {
    const char* name;
    bool drift;
    uint32_t local_time;
    bool like_the_still_figure;
};

void PrintTo(const DriftFrameCase& row, std::ostream* out) {
    *out << row.name;
}

// Without drift the figure stays where the camera puts it; with drift it starts 3 units low and
// is back there at about 12000.
const DriftFrameCase drift_frame_cases[] = {
    {"OffAt2000", false, 2000, true},  {"OffAt9000", false, 9000, true},
    {"OnAt12000", true, 12000, true},  {"OnAt0", true, 0, false},
    {"OnAt13000", true, 13000, false},
};

class FlareDriftFrames : public FlareFrames,
                         public ::testing::WithParamInterface<DriftFrameCase> {};

TEST_P(FlareDriftFrames, MoveTheFigureUp) {
    const DriftFrameCase& row = GetParam();
    flarefx.drift = false;
    std::vector<uint8_t> still = frame_at(5000);
    ASSERT_GT(lit_pixels(still), 2000);
    flarefx.drift = row.drift;
    std::vector<uint8_t> frame = frame_at(row.local_time);
    if (row.like_the_still_figure) {
        int worst = 0;
        for (size_t i = 0; i < frame.size(); ++i)
            worst = std::max(worst, std::abs(int(frame[i]) - int(still[i])));
        EXPECT_LE(worst, 4);  // at 12000 the drift leaves 0.00000024 units: barely a level
    } else {
        EXPECT_NE(lit_pixels(frame), lit_pixels(still));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlareDriftFrames, ::testing::ValuesIn(drift_frame_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpriteTurnCase {
    const char* name;
    float angle, axis_x, axis_y, axis_z;
};

void PrintTo(const SpriteTurnCase& row, std::ostream* out) {
    *out << row.name;
}

const SpriteTurnCase sprite_turn_cases[] = {
    {"Unturned", 0, 0, 1, 0},
    {"EdgeOnAboutY", 90, 0, 1, 0},
    {"FlatAboutX", 90, 1, 0, 0},
    {"Oblique", 37, 0.3f, 0.8f, 0.5f},
};

class FlareSprite : public FlareFrames, public ::testing::WithParamInterface<SpriteTurnCase> {};

// However the modelview space is turned, the sprite at its origin is a square in screen axes
// whose lower-left corner is the origin's image, the centre of the window.
TEST_P(FlareSprite, FacesTheViewer) {
    const SpriteTurnCase& row = GetParam();
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glRotatef(row.angle, row.axis_x, row.axis_y, row.axis_z);
    glScalef(3, 0.5f, 2);
    glPushMatrix();
    FlareSpace space = flare_space_from_gl();
    draw_flare_sprite(space, 0, 0, 0, 2);
    glPopMatrix();

    // Side 0.2 eye units at distance 2 under a 45-degree field of view: 0.2 / (2 tan 22.5) of
    // half the window's height, about 58 pixels.
    std::vector<uint8_t> frame = read_frame();
    save_frame(frame, std::string("flare_sprite_") + row.name);
    struct Probe {
        int x, y;
        bool lit;
    };
    const Probe probes[] = {
        {322, 238, true},  {376, 238, true},  {322, 184, true},  {376, 184, true},
        {318, 242, false}, {382, 210, false}, {350, 178, false}, {350, 244, false},
    };
    for (const Probe& probe : probes) {
        Rgb p = pixel_at(frame, probe.x, probe.y);
        EXPECT_EQ(p.g > 128, probe.lit) << "at " << probe.x << ", " << probe.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, FlareSprite, ::testing::ValuesIn(sprite_turn_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpaceCase {
    const char* name;
    float tilt, turn, scale;  // degrees about x and y, and the sprites' scale
};

void PrintTo(const SpaceCase& row, std::ostream* out) {
    *out << row.name;
}

const SpaceCase space_cases[] = {
    {"Unturned", 0, 0, 1},
    {"Turned", 0, -1887.6f, 2.5f},
    {"TiltedAndTurned", 33.3f, 250.1f, 2.1287501f},
    {"Upside", 180, -13, 1.3f},
};

class FlareSpaceMatrices : public FlareFrames, public ::testing::WithParamInterface<SpaceCase> {};

// Every sprite of a ring gets, bit for bit, the matrix that GL's own translations and a read-back
// per sprite give: the golden frames were made that way.
TEST_P(FlareSpaceMatrices, EqualWhatAReadBackPerSpriteGives) {
    const SpaceCase& row = GetParam();
    glMatrixMode(GL_MODELVIEW);
    glRotatef(row.tilt, 1, 0, 0);
    glRotatef(row.turn, 0, 1, 0);
    glPushMatrix();
    FlareSpace space = flare_space_from_gl();
    for (int k = 0; k < 500; ++k) {
        float a = k * 0.0125f;
        float x = float(0.57 * std::cos(a * 2.25f)), y = float(1.5 * a - 3);
        float z = float(0.57 * std::sin(a * 2.25f));
        // GL's way: translate, read back, identity block, load, scale.
        GLfloat expected[16], drawn[16];
        glTranslatef(x, y, z);
        glPushMatrix();
        glGetFloatv(GL_MODELVIEW_MATRIX, expected);
        for (int i : {0, 5, 10})
            expected[i] = 1;
        for (int i : {1, 2, 4, 6, 8, 9})
            expected[i] = 0;
        glLoadMatrixf(expected);
        glScalef(row.scale, row.scale, row.scale);
        glGetFloatv(GL_MODELVIEW_MATRIX, expected);
        glPopMatrix();
        glTranslatef(-x, -y, -z);

        glPushMatrix();
        draw_flare_sprite(space, x, y, z, row.scale);
        glGetFloatv(GL_MODELVIEW_MATRIX, drawn);
        glPopMatrix();
        ASSERT_EQ(memcmp(drawn, expected, sizeof drawn), 0) << "sprite " << k;
    }
    GLfloat after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    EXPECT_EQ(memcmp(after, space.m, sizeof after), 0) << "the way back drifted differently";
    glPopMatrix();
}

INSTANTIATE_TEST_SUITE_P(Rings, FlareSpaceMatrices, ::testing::ValuesIn(space_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpriteEntryCase {
    const char* name;
    size_t size;  // bytes of the entry, all 0xC8; none when 0
};

void PrintTo(const SpriteEntryCase& row, std::ostream* out) {
    *out << row.name;
}

const SpriteEntryCase sprite_entry_cases[] = {
    {"Whole", flare_sprite_bytes},
    {"Short", 1000},
    {"Missing", 0},
};

class FlareSpriteEntry : public OffscreenGl,
                         public ::testing::WithParamInterface<SpriteEntryCase> {};

// A short or missing entry leaves black texels where it has no bytes.
TEST_P(FlareSpriteEntry, UploadsWhatItHasAndBlackForTheRest) {
    const SpriteEntryCase& row = GetParam();
    archive_set_log_path(nullptr);
    ProductionDir dir("flare_entry", true);
    std::vector<PackEntry> entries;
    if (row.size)
        entries.push_back({flare_sprite_entry, std::vector<uint8_t>(row.size, 0xC8)});
    dir.write_archive(entries);
    flarefx_load();
    std::vector<uint8_t> texels(flare_sprite_bytes);
    glBindTexture(GL_TEXTURE_2D, flarefx.texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    for (size_t i = 0; i < texels.size(); ++i) {
        ASSERT_EQ(texels[i], i < row.size ? 0xC8 : 0) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, FlareSpriteEntry, ::testing::ValuesIn(sprite_entry_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
