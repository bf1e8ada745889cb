// TextWriter: the word windows, the sampling of a word's bitmap into points, and frames drawn into
// the offscreen context from a production the test packs (a white sprite, so that every sprite
// square is lit to its edges and the frame shows where the squares lie).
#include "effects/textwriter.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "platform/text.h"
#include "tests/support/gl_harness.h"
#include "tests/support/production_files.h"

namespace {

// --- windows ---------------------------------------------------------------------------------

struct WindowCase {
    uint32_t time;
    int word;  // -1: none
    uint32_t remaining;
};

void PrintTo(const WindowCase& test, std::ostream* out) {
    *out << "t=" << test.time;
}

class TextWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TextWindows, OpenAtBothEnds) {
    uint32_t remaining = 12345;
    EXPECT_EQ(text_word_at(GetParam().time, &remaining), GetParam().word);
    if (GetParam().word >= 0) {
        EXPECT_EQ(remaining, GetParam().remaining);
    }
}

INSTANTIATE_TEST_SUITE_P(Times, TextWindows,
                         ::testing::Values(WindowCase{0, -1, 0}, WindowCase{16500, -1, 0},
                                           WindowCase{16501, 0, 999}, WindowCase{17499, 0, 1},
                                           WindowCase{17500, -1, 0}, WindowCase{17501, 1, 999},
                                           WindowCase{18999, 2, 501}, WindowCase{20000, -1, 0},
                                           WindowCase{47500, 5, 500}, WindowCase{100000, -1, 0},
                                           WindowCase{152999, 9, 1}, WindowCase{153000, -1, 0},
                                           WindowCase{0xFFFFFF00u, -1, 0}));

// --- sampling --------------------------------------------------------------------------------

struct LitPixel {
    int column, row;  // row 0 at the top
    uint32_t value;   // blue in the low byte
};

struct SampleCase {
    const char* name;
    std::vector<LitPixel> lit;  // empty with `all_lit`: every pixel
    bool all_lit;
    uint32_t lit_samples;
    std::vector<std::pair<float, float>> first_points;  // home_x, home_y
    uint32_t count;
    float centre_x, centre_y;
};

void PrintTo(const SampleCase& test, std::ostream* out) {
    *out << test.name;
}

std::vector<uint8_t> bitmap_with(const SampleCase& test) {
    std::vector<uint8_t> bitmap(text_bitmap_bytes, test.all_lit ? 0xFF : 0);
    for (const LitPixel& pixel : test.lit)
        memcpy(&bitmap[(size_t(pixel.row) * text_bitmap_side + pixel.column) * 4], &pixel.value, 4);
    return bitmap;
}

// The centre of a full cloud: the first 4000 samples of a fully lit bitmap are the 31 top sampled
// rows (0 to 60) and the first 32 samples of row 62.
std::pair<float, float> full_cloud_centre() {
    double x = 0, y = 0;
    for (uint32_t i = 0; i < text_cloud_capacity; ++i) {
        x += (i % 128) * 2 * 2.5;
        y += (i / 128) * 2 * 1.875;
    }
    return {float(x / text_cloud_capacity), float(y / text_cloud_capacity)};
}

class TextSampling : public ::testing::TestWithParam<SampleCase> {};

TEST_P(TextSampling, EvenRowsAndColumnsTopFirst) {
    const SampleCase& test = GetParam();
    std::vector<uint8_t> bitmap = bitmap_with(test);
    auto cloud = std::make_unique<WordCloud>();
    cloud->count = 777;
    EXPECT_EQ(sample_word_bitmap(bitmap.data(), cloud.get()), test.lit_samples);
    ASSERT_EQ(cloud->count, test.count);
    for (size_t i = 0; i < test.first_points.size(); ++i) {
        EXPECT_EQ(cloud->points[i].home_x, test.first_points[i].first) << "point " << i;
        EXPECT_EQ(cloud->points[i].home_y, test.first_points[i].second) << "point " << i;
    }
    if (test.count) {
        EXPECT_NEAR(cloud->centre_x, test.centre_x, 0.01);
        EXPECT_NEAR(cloud->centre_y, test.centre_y, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, TextSampling,
    ::testing::Values(
        SampleCase{"black", {}, false, 0, {}, 0, 0, 0},
        SampleCase{"one_pixel", {{10, 20, 0xFFFFFF}}, false, 1, {{25, 37.5f}}, 1, 25, 37.5f},
        SampleCase{"odd_column_or_row_not_sampled",
                   {{11, 20, 0xFFFFFF}, {10, 21, 0xFFFFFF}, {255, 255, 0xFFFFFF}},
                   false,
                   0,
                   {},
                   0,
                   0,
                   0},
        SampleCase{"faint_blue_edge_pixel_counts", {{0, 0, 0x01}}, false, 1, {{0, 0}}, 1, 0, 0},
        SampleCase{"rows_before_columns",
                   {{200, 4, 0x808080}, {2, 6, 0x808080}, {254, 2, 0x808080}},
                   false,
                   3,
                   {{635, 3.75f}, {500, 7.5f}, {5, 11.25f}},
                   3,
                   380,
                   7.5f},
        SampleCase{"more_than_room_keeps_the_first",
                   {},
                   true,
                   128 * 128,
                   {{0, 0}, {2.5f * 2, 0}},
                   text_cloud_capacity,
                   full_cloud_centre().first,
                   full_cloud_centre().second}),
    [](const auto& info) { return std::string(info.param.name); });

// --- frames ----------------------------------------------------------------------------------

// Packs a production with `sprite` (none when empty) and lets TextWriter load from it.
void load_from_production(const Bytes& sprite) {
    archive_set_log_path(nullptr);
    ProductionDir dir("textwriter", true);
    std::vector<PackEntry> entries;
    if (!sprite.empty())
        entries.push_back({"data\\flare\\FLARE5.raw", sprite});
    dir.write_archive(entries);
    textwriter_load();
}

void clear_frame() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<uint8_t> frame_at(uint32_t local_time) {
    clear_frame();
    textwriter_enter();
    textwriter_draw(local_time);
    return offscreen_read_rgb();
}

struct LitBox {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;  // inclusive
    int lit = 0;
    // The first lit pixel of the top lit row: only the square of the leftmost of the topmost
    // points covers it, so it shows one square's level, with nothing added.
    int corner_level = 0;
};

LitBox lit_box(const std::vector<uint8_t>& frame) {
    LitBox box;
    for (int y = 0; y < offscreen_height; ++y) {
        for (int x = 0; x < offscreen_width; ++x) {
            Rgb p = pixel_at(frame, x, y);
            int level = std::max({p.r, p.g, p.b});
            if (level == 0)
                continue;
            if (box.lit++ == 0)
                box.corner_level = level;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

// Where the sprite squares of word `word` lie with `remaining` ms left in its window, worked out
// from the cloud's home points: each point moves away from the centre by remaining x 0.002 of its
// distance, and its square spans 25 x scale pixels from 10 x scale above and left of it.
LitBox expected_box(int word, uint32_t remaining) {
    const WordCloud& cloud = text_word_cloud(word);
    double spread = remaining * 0.002, scale = remaining * 0.0025 + 1;
    double left = DBL_MAX, right = -DBL_MAX, top = DBL_MAX, bottom = -DBL_MAX;
    for (uint32_t i = 0; i < cloud.count; ++i) {
        double x = cloud.points[i].home_x + (cloud.points[i].home_x - cloud.centre_x) * spread;
        double y = cloud.points[i].home_y + (cloud.points[i].home_y - cloud.centre_y) * spread;
        double square_left = x - 10 * scale, square_top = y - 10 * scale, side = 25 * scale;
        bool in_frame = square_left < offscreen_width && square_left + side > 0 &&
                        square_top < offscreen_height && square_top + side > 0;
        if (!in_frame)
            continue;
        left = std::min(left, square_left);
        right = std::max(right, square_left + side);
        top = std::min(top, square_top);
        bottom = std::max(bottom, square_top + side);
    }
    LitBox box;
    box.left = std::max(0, int(std::lround(left)));
    box.right = std::min(offscreen_width - 1, int(std::lround(right)) - 1);
    box.top = std::max(0, int(std::lround(top)));
    box.bottom = std::min(offscreen_height - 1, int(std::lround(bottom)) - 1);
    return box;
}

class TextWriterFrames : public OffscreenGl {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(offscreen_open());
        load_from_production(Bytes(12288, 0xFF));
    }
};

TEST_F(TextWriterFrames, EveryWordIsSampledCentredInItsCell) {
    for (int word = 0; word < text_word_count; ++word) {
        SCOPED_TRACE(text_words[word]);
        const WordCloud& cloud = text_word_cloud(word);
        ASSERT_GT(cloud.count, 0u);
        EXPECT_LE(cloud.count, text_cloud_capacity);
        // The cell's top is row 182 of the bitmap, 341.25 in the frame; 52 rows make 97.5 units.
        for (uint32_t i = 0; i < cloud.count; ++i) {
            ASSERT_GE(cloud.points[i].home_y, 182 * 1.875f);
            ASSERT_LT(cloud.points[i].home_y, (182 + 52) * 1.875f);
        }
        EXPECT_NEAR(cloud.centre_x, 320, 40);  // uneven letters move the mean off the middle
    }
}

// A word's frames: the squares lie where the cloud's points put them, one square is as bright as
// the moment says, and the GL state the next effect starts from is the same whether or not a word
// was drawn.
struct FrameCase {
    const char* name;
    uint32_t time;
    int word;          // -1: none
    int square_level;  // 255 x |cos(rem / 100)| x (0.9 - rem x 0.0003); 0: the frame stays black
};

void PrintTo(const FrameCase& test, std::ostream* out) {
    *out << test.name;
}

class TextWriterFrame : public TextWriterFrames, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(TextWriterFrame, SquaresWhereThePointsAre) {
    const FrameCase& test = GetParam();
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glFrontFace(GL_CCW);
    std::vector<uint8_t> frame = frame_at(test.time);
    save_frame(frame, std::string("textwriter_") + test.name);
    LitBox box = lit_box(frame);
    if (test.square_level == 0) {
        EXPECT_EQ(box.lit, 0);
    } else {
        EXPECT_NEAR(box.corner_level, test.square_level, 1);
        uint32_t remaining = word_window_starts[test.word] + 1000 - test.time;
        LitBox expected = expected_box(test.word, remaining);
        EXPECT_NEAR(box.left, expected.left, 1);
        EXPECT_NEAR(box.right, expected.right, 1);
        EXPECT_NEAR(box.top, expected.top, 1);
        EXPECT_NEAR(box.bottom, expected.bottom, 1);
    }

    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CW);
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_FLOAT_EQ(projection[0], 2.0f / 640);
    EXPECT_FLOAT_EQ(projection[5], -2.0f / 480);
}

// Brightness of white: 0.507 at rem 999, 0.0007 at rem 157 (nothing visible), 0.213 at rem 500,
// 0.900 at rem 1.
INSTANTIATE_TEST_SUITE_P(Times, TextWriterFrame,
                         ::testing::Values(FrameCase{"before_the_first_window", 16500, -1, 0},
                                           FrameCase{"first_word_opens", 16501, 0, 129},
                                           FrameCase{"first_word_goes_dark", 17500 - 157, 0, 0},
                                           FrameCase{"first_word_closes", 17499, 0, 229},
                                           FrameCase{"between_two_words", 17500, -1, 0},
                                           FrameCase{"longest_word", 33000, 3, 54},
                                           FrameCase{"between_words", 100000, -1, 0},
                                           FrameCase{"last_word_closes", 152999, 9, 229},
                                           FrameCase{"after_the_last_window", 153000, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sprite texture the frames draw with holds what the entry has, and black where it falls short
// of 64 x 64 texels; a missing entry gives black squares, so the words draw nothing.
struct SpriteCase {
    const char* name;
    size_t entry_bytes;  // 0: no entry
    bool lit_frame;
};

void PrintTo(const SpriteCase& test, std::ostream* out) {
    *out << test.name;
}

class TextWriterSprite : public ::testing::TestWithParam<SpriteCase> {};

TEST_P(TextWriterSprite, TextureIsTheEntryPaddedWithBlack) {
    const SpriteCase& test = GetParam();
    ASSERT_TRUE(offscreen_open());
    load_from_production(Bytes(test.entry_bytes, 0xC8));
    std::vector<uint8_t> frame = frame_at(17499);
    std::vector<uint8_t> texels(12288, 0x11);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    offscreen_close();

    EXPECT_GT(text_word_cloud(0).count, 0u);
    size_t kept = std::min<size_t>(test.entry_bytes, 12288);
    EXPECT_EQ(std::count(texels.begin(), texels.begin() + kept, 0xC8), ptrdiff_t(kept));
    EXPECT_EQ(std::count(texels.begin() + kept, texels.end(), 0), ptrdiff_t(12288 - kept));
    EXPECT_EQ(lit_box(frame).lit > 0, test.lit_frame);
}

INSTANTIATE_TEST_SUITE_P(Entries, TextWriterSprite,
                         ::testing::Values(SpriteCase{"whole", 12288, true},
                                           SpriteCase{"longer", 20000, true},
                                           SpriteCase{"short", 6000, true},
                                           SpriteCase{"missing", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextWriterLoad, NoFontLeavesEveryWordWithoutPointsAndDrawsNothing) {
    auto config = std::filesystem::temp_directory_path() /
                  ("sarvenith_textwriter_no_fonts_" + std::to_string(getpid()) + ".conf");
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    text_reset();
    ASSERT_TRUE(offscreen_open());
    testing::internal::CaptureStderr();
    load_from_production(Bytes(12288, 0xFF));
    std::string said = testing::internal::GetCapturedStderr();
    unsetenv("FONTCONFIG_FILE");
    text_reset();
    std::filesystem::remove(config);

    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    for (int word = 0; word < text_word_count; ++word)
        EXPECT_EQ(text_word_cloud(word).count, 0u) << text_words[word];
    EXPECT_EQ(lit_box(frame_at(16501)).lit, 0);
    EXPECT_EQ(lit_box(frame_at(152999)).lit, 0);
    offscreen_close();
}

}  // namespace
