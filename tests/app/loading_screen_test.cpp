// The loading screen drawn into the offscreen context: picture, frame, trough and fill.
#include <gtest/gtest.h>

#include <vector>

#include "app/loading.h"
#include "tests/support/gl_harness.h"
#include "timeline/shell.h"

namespace {

// A picture whose grey level is 60 everywhere, in place of the archive's loading picture.
GLuint make_grey_picture() {
    std::vector<uint8_t> pixels(512 * 512, 60);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, 1, 512, 512, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels.data());
    return texture;
}

// Screen points of the bar (x from the left, y from the top), from its transform
// x' = 0.1 + 1.1 x, y' = 1.2 (y - 0.7) in a 640 x 480 viewport. The bar's rows:
// frame 433..450, trough 435..448, fill 438..445 (pixel centres).
constexpr int bar_row = 441;
constexpr int frame_only_row = 433;  // inside the frame, above the trough
constexpr int trough_only_row = 436;
constexpr int frame_left_edge_x = 36;
constexpr int fill_x_at_start = 50;  // the initial fill spans x 42 to 61
constexpr int trough_x = 80;
constexpr int trough_end_x = 592;  // reached by the fill at a progress of 0.71
constexpr int past_frame_x = 620;  // the frame ends at x 598

class LoadingScreen : public OffscreenGl {
protected:
    // No archive here: a black picture, as the player gets it without data.dat.
    void SetUp() override {
        OffscreenGl::SetUp();
        load_loading_picture();
    }
    std::vector<uint8_t> draw_with_progress(float progress) {
        load_progress = progress;
        draw_loading_screen();
        return read_frame();
    }
    void TearDown() override { shell_reset(); }
};

constexpr int bar_grey = 204;  // 0.8 of full

TEST_F(LoadingScreen, InitialProgressShowsASliverOfFill) {
    auto frame = draw_with_progress(initial_load_progress);
    save_frame(frame, "loading_screen_initial");
    EXPECT_EQ(pixel_at(frame, fill_x_at_start, bar_row).g, bar_grey);
    EXPECT_EQ(pixel_at(frame, trough_x, bar_row).g, 0);
    EXPECT_EQ(pixel_at(frame, fill_x_at_start, trough_only_row).g, 0);
    EXPECT_EQ(pixel_at(frame, trough_x, frame_only_row).g, bar_grey);
    EXPECT_EQ(pixel_at(frame, frame_left_edge_x, bar_row).g, bar_grey);
    EXPECT_EQ(pixel_at(frame, 320, 200).g, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CW);
}

TEST_F(LoadingScreen, BarIsDrawnOverThePicture) {
    loading_texture = make_grey_picture();
    auto frame = draw_with_progress(0.2f);
    save_frame(frame, "loading_screen_grey_picture");
    EXPECT_NEAR(pixel_at(frame, 320, 100).g, 60, 1);
    EXPECT_NEAR(pixel_at(frame, 5, bar_row).g, 60, 1);
    EXPECT_EQ(pixel_at(frame, trough_x, bar_row).g, bar_grey);
    EXPECT_EQ(pixel_at(frame, 500, bar_row).g, 0);
}

TEST_F(LoadingScreen, FillReachesTheTroughEndAtProgress071AndIsNotClamped) {
    auto frame = draw_with_progress(0.71f);
    EXPECT_EQ(pixel_at(frame, trough_end_x, bar_row).g, bar_grey);
    EXPECT_EQ(pixel_at(frame, past_frame_x, bar_row).g, 0);
    frame = draw_with_progress(1.0f);
    EXPECT_EQ(pixel_at(frame, past_frame_x, bar_row).g, bar_grey);
}

TEST_F(LoadingScreen, LeavesTheModelviewStackAsItFoundIt) {
    draw_with_progress(0);
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
}

}  // namespace
