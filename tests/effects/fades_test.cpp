// Fades and flash drawn into the offscreen context over a known picture.
#include "effects/fades.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/gl_harness.h"
#include "timeline/music.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace {

// The picture the fades work on: four coloured bands from left to right.
constexpr float band_colours[4][3] = {
    {0.8f, 0.4f, 0.2f}, {0.1f, 0.6f, 0.9f}, {1.0f, 1.0f, 1.0f}, {0.5f, 0.0f, 0.3f}};

// With both matrices at identity, glRectf works straight in clip space, where x and y run from -1
// to 1. Each band is 0.5 wide, so band 2 spans x from 0 to 0.5, and the four together cover the
// whole window.
void draw_picture() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Blending and depth testing must be off, or state left by earlier drawing could change the
    // stored bytes or reject the rectangles.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    for (int band = 0; band < 4; ++band) {
        glColor3fv(band_colours[band]);
        float left = -1 + band * 0.5f;
        glRectf(left, -1, left + 0.5f, 1);
    }
}

using ChannelRule = std::function<int(int picture)>;

// One fade drawn at one local time. The expected rule maps a byte of the picture to the byte the
// frame should hold there, and it serves red, green and blue alike.
struct FadeCase {
    const char* name;
    void (*render)(uint32_t);
    uint32_t local_time;
    ChannelRule expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const FadeCase& test, std::ostream* out) {
    *out << test.name;
}

int unchanged(int c) {
    return c;
}
int black(int) {
    return 0;
}
int white(int) {
    return 255;
}
// Half of the ramp leaves half of the picture: a byte of 204 becomes 102.
int halved(int c) {
    return c / 2;
}
// Half of white is 127.5, taken as 128, and the sum stops at 255 as a framebuffer channel does: 26
// gives 154, while 204 + 128 = 332 gives 255.
int half_white_added(int c) {
    return std::min(255, c + 128);
}

// As an unsigned number this is 4294967040, far above 1000, although it stands for 256 before the
// start.
constexpr uint32_t before_start = 0xFFFFFF00u;  // a local time wrapped below the entry's start

// Outside 0 to 1000 a fade holds a fixed result, the same before the start and at 1500: the two
// fades towards a colour leave the picture alone, and the two fades from a colour cover it
// completely.
const FadeCase fade_cases[] = {
    {"FadeToBlackAt0", fade_to_black_draw, 0, unchanged},
    {"FadeToBlackAt500", fade_to_black_draw, 500, halved},
    {"FadeToBlackAt1000", fade_to_black_draw, 1000, black},
    {"FadeToBlackBeforeStart", fade_to_black_draw, before_start, unchanged},
    {"FadeToBlackAfterOneSecond", fade_to_black_draw, 1500, unchanged},
    {"FadeFromBlackAt0", fade_from_black_draw, 0, black},
    {"FadeFromBlackAt500", fade_from_black_draw, 500, halved},
    {"FadeFromBlackAt1000", fade_from_black_draw, 1000, unchanged},
    {"FadeFromBlackBeforeStart", fade_from_black_draw, before_start, black},
    {"FadeFromBlackAfterOneSecond", fade_from_black_draw, 1500, black},
    {"FadeFromWhiteAt0", fade_from_white_draw, 0, white},
    {"FadeFromWhiteAt500", fade_from_white_draw, 500, half_white_added},
    {"FadeFromWhiteAt1000", fade_from_white_draw, 1000, unchanged},
    {"FadeFromWhiteBeforeStart", fade_from_white_draw, before_start, white},
    {"FadeFromWhiteAfterOneSecond", fade_from_white_draw, 1500, white},
    {"FadeToWhiteAt0", fade_to_white_draw, 0, unchanged},
    {"FadeToWhiteAt500", fade_to_white_draw, 500, half_white_added},
    {"FadeToWhiteAt1000", fade_to_white_draw, 1000, white},
    {"FadeToWhiteBeforeStart", fade_to_white_draw, before_start, unchanged},
    {"FadeToWhiteAfterOneSecond", fade_to_white_draw, 1500, unchanged},
    {"FlashAt0", flash_draw, 0, white},
    {"FlashAt700", flash_draw, 700, white},
};

class Fades : public OffscreenGl, public ::testing::WithParamInterface<FadeCase> {};

// The picture is read back before the fade is drawn, so the rule starts from the bytes the
// framebuffer really stored and not from the float colours, whose rounding would add to the error.
TEST_P(Fades, ChangeEveryPixelOfThePicture) {
    const FadeCase& test = GetParam();
    draw_picture();
    std::vector<uint8_t> picture = read_frame();
    test.render(test.local_time);
    std::vector<uint8_t> frame = read_frame();
    if (test.local_time == 500)
        save_frame(frame, std::string("fade_") + test.name);

    // The largest error is kept with its position and checked once after the loop, so a wrong fade
    // gives one message and not one per byte. A tolerance of 2 allows for rounding in the blend.
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        int error = std::abs(int(frame[i]) - test.expected(picture[i]));
        if (error > worst) {
            worst = error;
            worst_at = i;
        }
    }
    EXPECT_LE(worst, 2) << "byte " << worst_at << ": picture " << int(picture[worst_at])
                        << ", frame " << int(frame[worst_at]);
}

INSTANTIATE_TEST_SUITE_P(Renders, Fades, ::testing::ValuesIn(fade_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The values match (1000 - t) / 1000 with the subtraction done in 32 unsigned bits: 250 gives
// 0.75, and 1001 wraps to 4294967295, which divided by 1000 is 4294967.295.
TEST(FadeRamp, WrapsBelowZero) {
    EXPECT_FLOAT_EQ(fade_ramp(0), 1.0f);
    EXPECT_FLOAT_EQ(fade_ramp(250), 0.75f);
    EXPECT_FLOAT_EQ(fade_ramp(1000), 0.0f);
    EXPECT_FLOAT_EQ(fade_ramp(1001), 4294967.295f);
}

using FadeState = OffscreenGl;

TEST_F(FadeState, LeavesDepthTestOnAndBlendingTexturingLightingOff) {
    // These switches start opposite to what is expected below, so a pass shows that the fade
    // itself set them.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glEnable(GL_TEXTURE_GEN_S);
    glMatrixMode(GL_MODELVIEW);
    fade_to_black_draw(300);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    // A depth of 1 is an empty stack in GL's count, so matrices pushed while drawing were popped
    // again on both stacks.
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
}

TEST_F(FadeState, FlashLeavesTheClearColourWhite) {
    flash_draw(0);
    GLfloat colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[3], 1.0f);
}

// Whole frames of playback: the script's entries through play_frame, the virtual clock at `time`.
class FadeFrames : public OffscreenGl {
protected:
    // Plays one frame of a script from a fresh timeline. The entries are wrapped in INI_01 and
    // END_01, written to a file and read back through the normal script reader. The clock and
    // current_entry must be set before play_frame, which draws for that time from slot 0.
    std::vector<uint8_t> frame_at(const char* script_entries, uint32_t time) {
        timeline_reset();
        shell_reset();
        // One file per process: CTest runs the cases in parallel.
        std::string path = std::string(SARVENITH_BINARY_DIR) + "/tests/fades_conf_" +
                           std::to_string(getpid()) + ".dat";
        FILE* file = fopen(path.c_str(), "wb");
        fprintf(file, "INI_01 %s END_01", script_entries);
        fclose(file);
        EXPECT_TRUE(read_script(timeline, path.c_str()));
        std::remove(path.c_str());
        music_use_virtual_clock(true);
        music_set_virtual_time(time);
        current_entry = &timeline[0];
        play_frame();
        return read_frame();
    }
};

// The fade in slot 1 works on the white that slot 0 put down: 255 x 0.5 is about 128. Two opposite
// corners and the centre are sampled to show that the whole window is covered.
TEST_F(FadeFrames, FadeToBlackOverAFlashIsMidGrey) {
    auto frame = frame_at("FXTIME Flash 0 1000 FXTIME FadeToBlack 0 1000", 500);
    save_frame(frame, "flash_fading_to_black_at_500");
    for (Rgb p : {pixel_at(frame, 0, 0), pixel_at(frame, 320, 240), pixel_at(frame, 639, 479)}) {
        EXPECT_NEAR(p.r, 128, 2);
        EXPECT_NEAR(p.g, 128, 2);
        EXPECT_NEAR(p.b, 128, 2);
    }
}

// At 800 the last entry is at local time 750 and keeps a quarter of what lies below. Without the
// flash, the fade from white would leave about 51 and the result would be near 13; a flash drawn
// last would leave 255.
TEST_F(FadeFrames, OverlappingFlashWipesTheCurrentEntryAndLaterSlotsDrawOnTop) {
    // Flash over a fade from white, then a fade to black at a quarter of its ramp.
    auto frame =
        frame_at("FXTIME FadeFromWhite 0 1000 FXTIME Flash 0 1000 FXTIME FadeToBlack 50 1000", 800);
    Rgb p = pixel_at(frame, 100, 100);
    EXPECT_NEAR(p.r, 64, 2);  // white x (1000 - 750) / 1000
    EXPECT_NEAR(p.b, 64, 2);
}

TEST_F(FadeFrames, NullEntryLeavesTheFrameBlack) {
    auto frame = frame_at("FXTIME Null 0 1000", 10);
    Rgb p = pixel_at(frame, 320, 240);
    EXPECT_EQ(p.r + p.g + p.b, 0);
    // The clear colour is black again at the start of each frame even after a flash.
    frame = frame_at("FXTIME Flash 0 10 FXTIME Null 10 1000", 5);
    EXPECT_EQ(pixel_at(frame, 5, 5).g, 255);
    // The second frame is played directly, since frame_at would reset the timeline first. At 20
    // the flash is over and the Null entry draws nothing, so white here could only come from a
    // leftover clear colour.
    music_set_virtual_time(20);
    play_frame();
    frame = read_frame();
    EXPECT_EQ(pixel_at(frame, 5, 5).g, 0);
}

}  // namespace
