// The text rasteriser: which font "VERDANA" gets, where a string lands in the picture, its grey
// antialiased coverage, clipping at the picture's edges, and the picture with no font at all.
#include "platform/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/png_file.h"

namespace {

const char* const face = "VERDANA";

// A picture as text_to_bitmap leaves it: bottom row first, 4 bytes a pixel (blue, green, red, 0).
struct Picture {
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> pixels;
    bool drawn = false;

    const uint8_t* pixel(int column, int row_from_top) const {
        return &pixels[(size_t(rows - 1 - row_from_top) * width + column) * 4];
    }
    int grey(int column, int row_from_top) const { return pixel(column, row_from_top)[2]; }
};

Picture draw(int x, int y, int height, const std::string& text, int width = 256, int rows = 256) {
    Picture picture{width, rows, std::vector<uint8_t>(size_t(width) * rows * 4, 0x5A)};
    picture.drawn = text_to_bitmap(x, y, height, text.c_str(), int(text.size()), face,
                                   picture.pixels.data(), width, rows);
    return picture;
}

// The lit part of a picture.
struct Ink {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;  // inclusive
    int lit = 0;
    int partly_lit = 0;  // antialiased: neither black nor white
};

Ink ink_of(const Picture& picture) {
    Ink ink;
    for (int row = 0; row < picture.rows; ++row) {
        for (int column = 0; column < picture.width; ++column) {
            int grey = picture.grey(column, row);
            if (grey == 0)
                continue;
            ink.lit++;
            ink.partly_lit += grey < 255;
            ink.left = std::min(ink.left, column);
            ink.right = std::max(ink.right, column);
            ink.top = std::min(ink.top, row);
            ink.bottom = std::max(ink.bottom, row);
        }
    }
    return ink;
}

// Keeps a picture for a person to look at: build/tests/frames/text_<name>.png.
void save_picture(const Picture& picture, const std::string& name) {
    std::vector<uint8_t> rgb;
    for (int row = 0; row < picture.rows; ++row) {
        for (int column = 0; column < picture.width; ++column) {
            const uint8_t* p = picture.pixel(column, row);
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    }
    auto dir = std::filesystem::path(SARVENITH_BINARY_DIR) / "tests" / "frames";
    std::filesystem::create_directories(dir);
    png_write_rgb((dir / ("text_" + name + ".png")).string(), rgb.data(), picture.width,
                  picture.rows);
}

TEST(TextFont, VerdanaIsFoundInBold) {
    TextFont font = text_find_font(face);
    ASSERT_TRUE(font.found);
    EXPECT_TRUE(std::filesystem::exists(font.file)) << font.file;
    EXPECT_NE(font.style.find("Bold"), std::string::npos) << font.family << " " << font.style;
    RecordProperty("font", font.file);
}

// The cell height is ascent plus descent; "H" sits on the baseline, with its top inside the cell,
// centred on x.
struct CellCase {
    const char* name;
    int x, y, height;
};

void PrintTo(const CellCase& test, std::ostream* out) {
    *out << test.name;
}

class TextCellPlacement : public ::testing::TestWithParam<CellCase> {};

TEST_P(TextCellPlacement, CapitalSitsOnTheBaselineCentredOnX) {
    const CellCase& test = GetParam();
    TextCell cell;
    ASSERT_TRUE(text_cell(face, test.height, &cell));
    EXPECT_EQ(cell.ascent + cell.descent, test.height);
    EXPECT_GT(cell.ascent, cell.descent);
    EXPECT_GT(cell.descent, 0);

    Picture picture = draw(test.x, test.y, test.height, "H");
    ASSERT_TRUE(picture.drawn);
    save_picture(picture, std::string("H_") + test.name);
    Ink ink = ink_of(picture);
    EXPECT_EQ(ink.bottom, test.y + cell.ascent - 1);
    EXPECT_GT(ink.top, test.y);
    // Capitals fill most of the ascent: a cell scaled as the em (height = em) would make them
    // about a sixth taller than this, a cell of ascent alone a fifth shorter.
    EXPECT_NEAR(double(ink.bottom - ink.top + 1) / test.height, 0.63, 0.05);
    EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, test.x, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Heights, TextCellPlacement,
                         ::testing::Values(CellCase{"words", 128, 182, 52},
                                           CellCase{"small_top_left", 30, 3, 20},
                                           CellCase{"large_odd_x", 131, 60, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextPicture, IsGreyAntialiasedWhiteOnBlack) {
    Picture picture = draw(128, 182, 52, "quendril");
    ASSERT_TRUE(picture.drawn);
    save_picture(picture, "quendril");
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        ASSERT_EQ(picture.pixels[i], picture.pixels[i + 1]) << "pixel " << i / 4;
        ASSERT_EQ(picture.pixels[i], picture.pixels[i + 2]) << "pixel " << i / 4;
        ASSERT_EQ(picture.pixels[i + 3], 0) << "pixel " << i / 4;
    }
    Ink ink = ink_of(picture);
    EXPECT_GT(ink.partly_lit, ink.lit / 10);  // soft edges on every curve
    EXPECT_GT(ink.lit - ink.partly_lit, 0);   // and solid stems
    EXPECT_GE(ink.top, 182);
    EXPECT_LT(ink.bottom, 182 + 52);  // the descender of q stays in the cell
    // Centred on the string's advance: the ink is about as far from x on both sides.
    EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, 128, 4);
}

// Whatever falls outside the picture is cut off, nothing else changes: a string drawn into a small
// picture is the matching part of the same string drawn into a larger one, and no byte around the
// picture is touched.
struct ClipCase {
    const char* name;
    int x, y;
    const char* text;
    bool visible;
};

void PrintTo(const ClipCase& test, std::ostream* out) {
    *out << test.name;
}

class TextClipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(TextClipping, SmallPictureIsTheCropOfALargeOne) {
    const ClipCase& test = GetParam();
    constexpr int side = 256, margin = 256, guard = 64;
    std::vector<uint8_t> block(side * side * 4 + 2 * guard, 0xC3);
    ASSERT_TRUE(text_to_bitmap(test.x, test.y, 52, test.text, int(strlen(test.text)), face,
                               block.data() + guard, side, side));
    Picture small{side, side, std::vector<uint8_t>(block.begin() + guard, block.end() - guard)};
    save_picture(small, std::string("clip_") + test.name);
    for (int i = 0; i < guard; ++i) {
        ASSERT_EQ(block[i], 0xC3) << "written before the picture";
        ASSERT_EQ(block[block.size() - 1 - i], 0xC3) << "written after the picture";
    }

    Picture large =
        draw(test.x + margin, test.y + margin, 52, test.text, side + 2 * margin, side + 2 * margin);
    int differences = 0;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column)
            differences += small.grey(column, row) != large.grey(column + margin, row + margin);
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(ink_of(small).lit > 0, test.visible);
    EXPECT_GT(ink_of(large).lit, ink_of(small).lit);
}

INSTANTIATE_TEST_SUITE_P(Edges, TextClipping,
                         ::testing::Values(ClipCase{"left", 0, 100, "quendril", true},
                                           ClipCase{"right", 250, 100, "quendril", true},
                                           ClipCase{"top", 128, -30, "brain", true},
                                           ClipCase{"bottom", 128, 230, "brain", true},
                                           ClipCase{"both_sides", 128, 100, "electronic signals",
                                                    true},
                                           ClipCase{"below", 128, 300, "now", false},
                                           ClipCase{"far_left", -200, 100, "now", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no font at all: a black picture, false, and one line on stderr however often it is asked.
TEST(TextWithoutFonts, PictureIsBlackAndOneLineSaysSo) {
    auto config = std::filesystem::temp_directory_path() /
                  ("sarvenith_no_fonts_" + std::to_string(getpid()) + ".conf");
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    const char* previous = getenv("FONTCONFIG_FILE");
    std::string kept = previous ? previous : "";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    text_reset();

    EXPECT_FALSE(text_find_font(face).found);
    testing::internal::CaptureStderr();
    Picture first = draw(128, 182, 52, "quendril");
    Picture second = draw(128, 182, 52, "brain");
    std::string said = testing::internal::GetCapturedStderr();

    if (previous)
        setenv("FONTCONFIG_FILE", kept.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");
    text_reset();
    std::filesystem::remove(config);

    EXPECT_FALSE(first.drawn);
    EXPECT_FALSE(second.drawn);
    EXPECT_TRUE(std::all_of(first.pixels.begin(), first.pixels.end(), [](uint8_t b) {
        return b == 0;
    })) << "the picture is black, not left as it was";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("VERDANA"), std::string::npos) << said;
    EXPECT_TRUE(text_find_font(face).found) << "fonts are back after the reset";
}

}  // namespace
