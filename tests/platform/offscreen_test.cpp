#include <GL/gl.h>

#include <filesystem>

#include "tests/support/gl_harness.h"

using OffscreenTest = OffscreenGl;

// The harness must hand back the top row first: draw into the top half only and look at both.
TEST_F(OffscreenTest, ReadsRowsTopFirst) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 240, 640, 240);  // GL's y runs up: this is the top half
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    auto frame = read_frame();
    EXPECT_EQ(pixel_at(frame, 10, 10).r, 255);
    EXPECT_EQ(pixel_at(frame, 10, 470).r, 0);
}

TEST(PngFile, RoundTripKeepsPixelsAndOrientation) {
    std::vector<uint8_t> rgb(4 * 3 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7);
    auto path = std::filesystem::temp_directory_path() / "sarvenith_png_roundtrip.png";
    ASSERT_TRUE(png_write_rgb(path.string(), rgb.data(), 4, 3));
    std::vector<uint8_t> back;
    int width = 0, height = 0;
    ASSERT_TRUE(png_read_rgb(path.string(), back, width, height));
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(back, rgb);
    std::filesystem::remove(path);
}
