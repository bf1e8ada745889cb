// PNG files: what the writer puts down reads back through libpng as the same pixels.
#include "platform/png_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/frame.h"

namespace {

// Pictures the PNG writer must give back exactly through libpng: tiny ones, the frame at scale 1
// and 4 with the show's kind of content (rows repeating, flat areas), and noise that does not
// compress at all (the deflate output's bound).
struct PngCase {
    const char* name;
    int width, height;
    int content;  // 0 counting bytes, 1 bands and scanlines, 2 noise
};
const PngCase png_cases[] = {
    {"one pixel", 1, 1, 0},          {"four by three", 4, 3, 0},
    {"frame of bands", 640, 480, 1}, {"frame at scale 4", 2560, 1920, 1},
    {"frame of noise", 640, 480, 2}, {"tall noise", 3, 1000, 2},
};

std::vector<uint8_t> png_case_pixels(const PngCase& c) {
    std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
    uint32_t noise = 12345;
    for (size_t i = 0; i < rgb.size(); ++i) {
        size_t row = i / (size_t(c.width) * 3);
        noise = noise * 1664525u + 1013904223u;
        rgb[i] = c.content == 0   ? uint8_t(i * 7)
                 : c.content == 1 ? uint8_t(row % 2 ? 0 : (i / 300) * 13 + row / 40)
                                  : uint8_t(noise >> 24);
    }
    return rgb;
}

}  // namespace

TEST(PngFile, RoundTripKeepsPixelsAndOrientation) {
    auto path = std::filesystem::temp_directory_path() / "sarvenith_png_roundtrip.png";
    for (const PngCase& c : png_cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgb = png_case_pixels(c);
        ASSERT_TRUE(png_write_rgb(path.string(), rgb.data(), c.width, c.height));
        std::vector<uint8_t> back;
        int width = 0, height = 0;
        ASSERT_TRUE(png_read_rgb(path.string(), back, width, height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_TRUE(back == rgb);
    }
    std::filesystem::remove(path);
}

TEST(PngFile, SamePixelsGiveTheSameFile) {
    auto dir = std::filesystem::temp_directory_path();
    std::vector<uint8_t> rgb = png_case_pixels(png_cases[2]);
    std::vector<std::string> files;
    for (const char* name : {"sarvenith_png_same_a.png", "sarvenith_png_same_b.png"}) {
        // Another picture between the two, so nothing of the first write is simply left over.
        std::vector<uint8_t> other = png_case_pixels(png_cases[4]);
        ASSERT_TRUE(
            png_write_rgb((dir / "sarvenith_png_other.png").string(), other.data(), 640, 480));
        ASSERT_TRUE(png_write_rgb((dir / name).string(), rgb.data(), 640, 480));
        std::ifstream in(dir / name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(dir / name);
    }
    std::filesystem::remove(dir / "sarvenith_png_other.png");
    EXPECT_GT(files[0].size(), 8u);
    EXPECT_TRUE(files[0] == files[1]);
}

// The capture encodes GL's read-back (RGBA rows from the bottom) without making the RGB rows first:
// the file must be the one the RGB rows give, byte for byte, for widths a whole number of the
// four-pixel steps and with pixels left over.
TEST(PngFile, GlReadBackGivesTheFileOfItsRgbRows) {
    for (const PngCase& c : png_cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels = png_case_pixels(c);
        size_t count = pixels.size() / 3;
        std::vector<uint8_t> rgba(count * 4);
        for (size_t p = 0; p < count; ++p) {
            std::copy_n(&pixels[3 * p], 3, &rgba[4 * p]);
            rgba[4 * p + 3] = uint8_t(p * 31);  // an alpha that varies, and must not show
        }
        std::vector<uint8_t> rgb(count * 3);
        rgb_from_gl_rgba(rgba.data(), rgb.data(), c.width, c.height);
        std::vector<uint8_t> from_rgb, from_rgba;
        ASSERT_TRUE(png_encode_rgb(rgb.data(), c.width, c.height, from_rgb));
        ASSERT_TRUE(png_encode_gl_rgba(rgba.data(), c.width, c.height, from_rgba));
        EXPECT_TRUE(from_rgba == from_rgb);
    }
}

// Places where the file cannot be written whole, or does not read back as written.
TEST(PngFile, UnwritablePlaceIsAFailure) {
    uint8_t rgb[3] = {1, 2, 3};
    for (const char* path : {"/nonexistent-folder/frame.png", "/dev/full", "/dev/null"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(png_write_rgb(path, rgb, 1, 1));
    }
}

// A frame written into a folder is named only once it is whole: a write that cannot finish (the
// file size limit, as a full disk) leaves no file at all, and a file of the name is replaced.
TEST(PngFile, FileInAFolderIsNamedOnlyWhenWhole) {
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / "sarvenith_png_folder";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const PngCase& noise = png_cases[4];
    std::vector<uint8_t> rgb = png_case_pixels(noise), file;
    ASSERT_TRUE(png_encode_rgb(rgb.data(), noise.width, noise.height, file));
    std::ofstream(folder / "frame.png") << "the old file";

    ASSERT_TRUE(png_write_file_in_folder(folder.string(), "frame.png", file));
    std::vector<uint8_t> back;
    int width = 0, height = 0;
    ASSERT_TRUE(png_read_rgb((folder / "frame.png").string(), back, width, height));
    EXPECT_TRUE(back == rgb);

    // Files of at most 64 KB: the frame of noise is larger. SIGXFSZ ignored, the write fails.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 64 * 1024;
    auto previous_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = png_write_file_in_folder(folder.string(), "cut_short.png", file);
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previous_handler);
    EXPECT_FALSE(written);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"frame.png"});

    EXPECT_FALSE(png_write_file_in_folder((folder / "missing").string(), "frame.png", file));
    fs::remove_all(folder);
}
