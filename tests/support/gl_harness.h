// Offscreen GL for tests: a 640 x 480 OSMesa context with a 24-bit depth buffer, and pixels read
// back. Tests that use it link sarvenith_offscreen.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/offscreen.h"
#include "platform/png_file.h"

struct Rgb {
    int r, g, b;
};

inline Rgb pixel_at(const std::vector<uint8_t>& rgb, int x, int y_from_top) {
    const uint8_t* p = rgb.data() + (size_t(y_from_top) * offscreen_width + x) * 3;
    return {p[0], p[1], p[2]};
}

// A fixture that gives each test a current offscreen context, cleared to black.
class OffscreenGl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(offscreen_open()) << "no offscreen Mesa context"; }
    static void TearDownTestSuite() { offscreen_close(); }

    std::vector<uint8_t> read_frame() { return offscreen_read_rgb(); }

    // Keeps a frame for a person to look at: build/tests/frames/<name>.png.
    void save_frame(const std::vector<uint8_t>& rgb, const std::string& name) {
        std::filesystem::path dir =
            std::filesystem::path(SARVENITH_BINARY_DIR) / "tests" / "frames";
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        png_write_rgb((dir / (name + ".png")).string(), rgb.data(), offscreen_width,
                      offscreen_height);
    }
};

// Where the third-party fixtures live; tests skip with a message when they are absent.
inline std::string fixtures_dir() {
    return SARVENITH_FIXTURES_DIR;
}
