// RTT: the warp grid, the current entry's picture shown turned by half a turn, the cases without
// a picture to warp, and the command walk, drawn into the offscreen context.
#include "effects/rtt.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/gl_harness.h"
#include "timeline/playback.h"

namespace {

// Puts a step and draw pair where rtt_render looks for the picture to capture. Passing null for
// both stands for a timeline that has published nothing yet.
void publish(FrameHandler step, FrameHandler draw) {
    current_step = step;
    current_draw = draw;
}

// The picture the warped entry draws into its 512 x 256 corner: quadrants red (top left), green
// (top right), blue (bottom left) and white (bottom right), and a yellow 32 x 32 pixel marker in
// the very top-left corner. It leaves its own matrices behind, as an effect does.
int picture_calls = 0;
// These counters are globals because the handlers are plain function pointers and cannot carry
// state. RttFrames::SetUp zeroes the two counts, so a test can expect exact numbers.
int picture_steps = 0;
uint32_t picture_time = 0;

void quadrant_step(uint32_t) {
    ++picture_steps;
}

// Draws in plain -1 to 1 coordinates, so the picture fills whatever viewport the caller has set.
// It switches off texturing, blending and the depth test first, so state left by the caller cannot
// tint or hide the quadrants.
void quadrant_picture(uint32_t local_time) {
    ++picture_calls;
    picture_time = local_time;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 0, 0);
    glRectf(-1, 0, 0, 1);
    glColor3f(0, 1, 0);
    glRectf(0, 0, 1, 1);
    glColor3f(0, 0, 1);
    glRectf(-1, -1, 0, 0);
    glColor3f(1, 1, 1);
    glRectf(0, -1, 1, 0);
    glColor3f(1, 1, 0);
    // The corner's 512 pixels span 2 units, so 32 pixels are 32 / 256 = 0.125 units across. Its
    // 256 pixels of height also span 2 units, so 32 pixels are 32 / 128 = 0.25 units down.
    glRectf(-1, 1 - 32 / 128.0f, -1 + 32 / 256.0f, 1);
    // What the handler leaves behind for RTT to give back.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Lopsided bounds, and the 30 degree turn below, make matrices that cannot be mistaken for the
    // identity or for a usual projection when a test compares them.
    glOrtho(-2, 3, -4, 5, -6, 7);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(30, 0, 0, 1);
}

class RttFrames : public OffscreenGl {
protected:
    // The base SetUp comes first because rtt_load needs a GL context. The playback globals and
    // counters outlive a test, so they are reset here before each one.
    void SetUp() override {
        OffscreenGl::SetUp();
        playback_reset();
        picture_calls = 0;
        picture_steps = 0;
        rtt_load();
    }
    void TearDown() override {
        rtt_unload();
        playback_reset();
    }

    // Renders one warped frame over white and returns its pixels. Any black in the result
    // therefore comes from rtt_render, not from the background. The time given here is the warp's
    // own; the captured handler gets current_local_time instead.
    std::vector<uint8_t> warp(uint32_t local_time) {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);  // what was there before must not show
        rtt_render(local_time);
        return read_frame();
    }
};

// One expected grid vertex. The cases follow x = column / 24 - 1, y = row / 12 - 1, s = -column /
// 48, t = -row / 24 and base_phase = 3.141592 * sin(row * 3.141592 / 16). For row 12, column 47
// that gives x = 23 / 24, y = 0 and a phase of 3.141592 * 0.7071 = 2.22144.
struct GridCase {
    int row, column;
    float x, y, s, t;
    double base_phase;
};

// 3.141592 as written, not pi: the rows at the turns of the sine sit there within a float's
// rounding.
const GridCase grid_cases[] = {
    {0, 0, -1, -1, 0, 0, 0},
    {8, 10, -14 / 24.0f, -1 / 3.0f, -10 / 48.0f, -1 / 3.0f, 3.141592},
    {16, 24, 0, 1 / 3.0f, -0.5f, -2 / 3.0f, 1.7591755e-6},  // not quite 0
    {24, 0, -1, 1, 0, -1, -3.141592},
    {12, 47, 23 / 24.0f, 0, -47 / 48.0f, -0.5f, 2.2214420},  // the right edge, short of x = 1
};

using RttGrid = RttFrames;

TEST_F(RttGrid, ValuesAtLoad) {
    for (const GridCase& row : grid_cases) {
        SCOPED_TRACE(testing::Message() << "row " << row.row << ", column " << row.column);
        const WarpVertex& v = warp_vertex(row.row, row.column);
        EXPECT_NEAR(v.x, row.x, 1e-6);
        EXPECT_NEAR(v.y, row.y, 1e-6);
        EXPECT_NEAR(v.s, row.s, 1e-6);
        EXPECT_NEAR(v.t, row.t, 1e-6);
        // The tolerance has to stay this tight: 3.141592 is only about 6.5e-7 short of pi, and row
        // 16 only about 1.8e-6 away from 0, so 1e-6 would no longer tell 3.141592 from pi.
        EXPECT_NEAR(v.base_phase, row.base_phase, 2e-7);
        EXPECT_EQ(v.phase, v.base_phase);
    }
}

TEST_F(RttGrid, RowsBelowTheTopAdvanceTenRadiansASecond) {
    publish(quadrant_step, quadrant_picture);
    // The later time comes first on purpose. Phases must be base plus local time * 0.01, so 100
    // gives +1.0 and then 50 gives +0.5; a phase that piled up from frame to frame would reach
    // +1.5.
    for (uint32_t t : {100u, 50u}) {
        SCOPED_TRACE(t);
        warp(t);
        EXPECT_NEAR(warp_vertex(0, 5).phase, t * 0.01, 1e-6);
        EXPECT_NEAR(warp_vertex(8, 47).phase, 3.141592 + t * 0.01, 1e-6);
        EXPECT_NEAR(warp_vertex(23, 0).phase, warp_vertex(23, 0).base_phase + t * 0.01, 1e-6);
        EXPECT_EQ(warp_vertex(24, 20).phase, warp_vertex(24, 20).base_phase);
    }
}

TEST_F(RttFrames, ShowsTheCurrentEntryTurnedByHalfATurn) {
    publish(quadrant_step, quadrant_picture);
    // Differs from the 0 passed to warp, so picture_time shows which of the two clocks reached the
    // captured handler.
    current_local_time = 4321;
    std::vector<uint8_t> frame = warp(0);
    save_frame(frame, "rtt_quadrants");
    EXPECT_EQ(picture_steps, 1);
    EXPECT_EQ(picture_calls, 1);
    EXPECT_EQ(picture_time, 4321u);

    struct Probe {
        const char* what;
        int x, y;
        Rgb colour;
    };
    // Frame positions count from the top left. Under a half turn (x, y) shows the picture's (640 -
    // x, 480 - y), so (480, 360) shows (160, 120), inside the red top-left quadrant. The
    // right-hand band is black because the last column ends at x = 23 / 24, about pixel 627 of
    // 640.
    const Probe probes[] = {
        {"picture's top left", 480, 360, {255, 0, 0}},
        {"picture's top right", 160, 360, {0, 255, 0}},
        {"picture's bottom left", 480, 120, {0, 0, 255}},
        {"picture's bottom right", 160, 120, {255, 255, 255}},
        {"marker of the top-left corner", 612, 445, {255, 255, 0}},
        {"band along the top", 320, 3, {0, 0, 0}},
        {"band along the right edge", 636, 150, {0, 0, 0}},
    };
    for (const Probe& probe : probes) {
        Rgb p = pixel_at(frame, probe.x, probe.y);
        EXPECT_NEAR(p.r, probe.colour.r, 8) << probe.what;
        EXPECT_NEAR(p.g, probe.colour.g, 8) << probe.what;
        EXPECT_NEAR(p.b, probe.colour.b, 8) << probe.what;
    }
}

TEST_F(RttFrames, GivesTheCapturedHandlerItsStateBack) {
    publish(quadrant_step, quadrant_picture);
    warp(0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint value = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), rtt.texture);
    // The matrices are read before quadrant_picture runs again, since that call overwrites both.
    // Running it directly then yields the matrices the handler leaves behind, and the comparison
    // can be exact because the same GL calls produced them.
    std::array<GLfloat, 16> modelview, projection, expected_modelview, expected_projection;
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview.data());
    glGetFloatv(GL_PROJECTION_MATRIX, projection.data());
    quadrant_picture(0);
    glGetFloatv(GL_MODELVIEW_MATRIX, expected_modelview.data());
    glGetFloatv(GL_PROJECTION_MATRIX, expected_projection.data());
    EXPECT_EQ(modelview, expected_modelview);
    EXPECT_EQ(projection, expected_projection);

    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_MODELVIEW);
    // A depth of 1 is the bare stack. The handler only replaces the top matrix, so a push without
    // its pop during the capture would show up here.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &value);
    EXPECT_EQ(value, 1);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &value);
    EXPECT_EQ(value, 1);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
}

// The texture the warp is drawn with, against GL's own copy of the same corner drawn again. The
// offscreen context rasterises on the CPU, so the corner goes through memory.
TEST_F(RttFrames, TextureHoldsTheCornerAsGlCopiesIt) {
    publish(quadrant_step, quadrant_picture);
    warp(0);
    EXPECT_TRUE(rtt.corner_through_memory);
    // Reads a texture back as RGBA bytes, checking its size first. It leaves that texture bound. A
    // 512 x 256 picture gives 512 * 256 * 4 = 524288 bytes.
    auto texture_bytes = [](GLuint texture) {
        glBindTexture(GL_TEXTURE_2D, texture);
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        EXPECT_EQ(width, rtt_picture_width);
        EXPECT_EQ(height, rtt_picture_height);
        std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        return bytes;
    };
    std::vector<uint8_t> captured = texture_bytes(rtt.texture);

    // Repeats the capture by hand: same corner and viewport size, black background, same handler.
    // The copy must be taken before anything else draws into the corner.
    glViewport(0, 0, rtt_picture_width, rtt_picture_height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    quadrant_picture(0);
    GLuint copied = 0;
    glGenTextures(1, &copied);
    glBindTexture(GL_TEXTURE_2D, copied);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, rtt_picture_width, rtt_picture_height, 0);
    std::vector<uint8_t> expected = texture_bytes(copied);
    glDeleteTextures(1, &copied);
    glViewport(0, 0, 640, 480);
    EXPECT_TRUE(captured == expected);
}

struct NoPictureCase {
    // Becomes part of the test's name through the generator below, so it must be unique and hold
    // only letters and digits.
    const char* name;
    FrameHandler published;
    FrameHandler entry_draw;  // the current entry's; null: no current entry
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const NoPictureCase& row, std::ostream* out) {
    *out << row.name;
}

// Capturing rtt_draw from within the warp would make it call itself. The third case is the subtle
// one: the handlers still published belong to the previous effect, yet the current entry is
// already the warp, so that older picture must not be captured either.
const NoPictureCase no_picture_cases[] = {
    {"NothingPublishedYet", nullptr, nullptr},
    {"ItselfPublished", rtt_draw, nullptr},
    {"ItselfTheCurrentEntryInItsFirstFrame", quadrant_picture, rtt_draw},
    {"ItselfTheCurrentEntryLater", rtt_draw, rtt_draw},
};

class RttWithoutAPicture : public RttFrames, public ::testing::WithParamInterface<NoPictureCase> {};

TEST_P(RttWithoutAPicture, WarpsBlackAndReturns) {
    const NoPictureCase& row = GetParam();
    // Step and draw have to be a matching pair: rtt_step goes with rtt_draw, and the next lines
    // swap in quadrant_step for the quadrant case, so that picture_steps would count a wrong
    // capture.
    publish(row.published ? rtt_step : nullptr, row.published);
    if (row.published == quadrant_picture)
        current_step = quadrant_step;
    current_entry_draw = row.entry_draw;
    std::vector<uint8_t> frame = warp(700);
    EXPECT_EQ(picture_steps, 0);
    EXPECT_EQ(picture_calls, 0);
    // ASSERT stops at the first byte that differs, where EXPECT would report each one of a whole
    // frame.
    for (size_t i = 0; i < frame.size(); ++i)
        ASSERT_EQ(frame[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, RttWithoutAPicture, ::testing::ValuesIn(no_picture_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MarkCase {
    const char* name;
    uint32_t music_time;  // the command's window is 1000 to 2000
    bool done_before;
    bool done_after;
};

void PrintTo(const MarkCase& row, std::ostream* out) {
    *out << row.name;
}

// The window is half open: 1000 and 1999 are due, 2000 is not. The last case lies past the window
// and shows that the walk sets marks but does not clear them.
const MarkCase mark_cases[] = {
    {"AtItsStart", 1000, false, true},       {"Inside", 1999, false, true},
    {"NotAtItsEnd", 2000, false, false},     {"NotBefore", 999, false, false},
    {"MarkedStaysMarked", 2500, true, true},
};

// Needs no GL context, so it does not build on RttFrames.
class RttCommands : public ::testing::TestWithParam<MarkCase> {};

TEST_P(RttCommands, MarkDueCommandsDone) {
    const MarkCase& row = GetParam();
    auto commands = std::make_unique<FxCommandTable>();
    commands->used[0] = 1;
    commands->done[0] = row.done_before;
    commands->start[0] = 1000;
    commands->end[0] = 2000;
    commands->code[0] = 7;  // any code
    rtt_run_commands(row.music_time, *commands);
    EXPECT_EQ(commands->done[0], row.done_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, RttCommands, ::testing::ValuesIn(mark_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RttCommandWalk, StopsAfterTheFirstUnusedSlotAndReachesTheLast) {
    auto commands = std::make_unique<FxCommandTable>();
    // Fills a slot with a command that is due at 1500 and leaves its done mark as it was.
    auto due = [&](int slot) {
        commands->used[slot] = 1;
        commands->start[slot] = 1000;
        commands->end[slot] = 2000;
    };
    due(0);
    due(2);  // past the free slot 1
    rtt_run_commands(1500, *commands);
    EXPECT_EQ(commands->done[0], 1);
    EXPECT_EQ(commands->done[2], 0);

    // Slot 0 is still marked from the first walk, so this second walk must also pass over a
    // command already done, not just over fresh ones, to reach the last slot.
    for (int slot = 0; slot < command_slots; ++slot)
        due(slot);
    rtt_run_commands(1500, *commands);
    EXPECT_EQ(commands->done[command_slots - 1], 1);
}

}  // namespace
