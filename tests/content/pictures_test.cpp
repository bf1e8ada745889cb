// The production's pictures as the player uses them: decoded from their JPEG bytes, each has the
// size and channels its upload expects, and each kind looks the way the Object effect's layer
// composite needs: backgrounds colourful, masks white where the frame is kept and dark where it
// is carved, foregrounds mostly black (they are added) with light elements.
#include "content/pictures/pictures.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "assets/images.h"
#include "platform/blocks.h"

namespace {

struct Decoded {
    PictureLayout layout{};
    std::vector<unsigned char> pixels;
};

Decoded decode(const std::vector<unsigned char>& jpeg) {
    Decoded d;
    unsigned char* block = jpeg_decode(jpeg.data(), uint32_t(jpeg.size()), &d.layout);
    if (!block)
        return d;
    size_t size = size_t(d.layout.width) * d.layout.height * d.layout.bytes_per_pixel;
    d.pixels.assign(block, block + size);
    free_block(block, size);
    return d;
}

struct Measure {
    double mean = 0;          // mean level, 0 to 255, over all channels
    double spread = 0;        // standard deviation of the levels
    double dark_share = 0;    // share of pixels darker than 64
    double bright_share = 0;  // share of pixels brighter than 192
    double centre = 0;        // mean level of the middle eighth of the picture
    double colourful = 0;     // mean difference between a pixel's largest and smallest channel
    double lit_share = 0;     // share of pixels whose brightest channel passes 100
};

Measure measure(const Decoded& d) {
    Measure m;
    const int w = int(d.layout.width), h = int(d.layout.height), n = int(d.layout.bytes_per_pixel);
    double sum = 0, squares = 0, centre = 0;
    int centre_count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &d.pixels[(size_t(y) * w + x) * n];
            double level = n == 1 ? p[0] : (p[0] + p[1] + p[2]) / 3.0;
            sum += level;
            squares += level * level;
            m.dark_share += level < 64;
            m.bright_share += level > 192;
            m.lit_share += (n == 1 ? p[0] : std::max({p[0], p[1], p[2]})) > 100;
            if (n == 3)
                m.colourful += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            if (std::abs(x - w / 2) < w / 16 && std::abs(y - h / 2) < h / 16) {
                centre += level;
                ++centre_count;
            }
        }
    double count = double(w) * h;
    m.mean = sum / count;
    m.spread = std::sqrt(squares / count - m.mean * m.mean);
    m.dark_share /= count;
    m.bright_share /= count;
    m.lit_share /= count;
    m.colourful /= count;
    m.centre = centre / centre_count;
    return m;
}

std::map<std::string, std::vector<unsigned char>>& entries() {
    static std::map<std::string, std::vector<unsigned char>> files = [] {
        std::map<std::string, std::vector<unsigned char>> made;
        for (NamedFile& f : production_pictures())
            made[f.name] = std::move(f.bytes);
        return made;
    }();
    return files;
}

struct Kind {
    const char* prefix;  // "BG", "MSK", "FG"
    uint32_t bytes_per_pixel;
};
void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.prefix;
}

class LayerPictures : public testing::TestWithParam<Kind> {};

TEST_P(LayerPictures, DecodeAtTheirUploadSizeAndLookTheirPart) {
    const Kind& kind = GetParam();
    for (int n = 1; n <= layer_set_count; ++n) {
        std::string name =
            std::string("data\\layers\\") + kind.prefix + "_layer_" + std::to_string(n) + ".jpg";
        SCOPED_TRACE(name);
        auto found = entries().find(name);
        ASSERT_NE(found, entries().end());
        Decoded d = decode(found->second);
        ASSERT_EQ(d.layout.width, 512u);
        ASSERT_EQ(d.layout.height, 512u);
        ASSERT_EQ(d.layout.bytes_per_pixel, kind.bytes_per_pixel);
        Measure m = measure(d);
        if (kind.prefix == std::string("BG")) {
            EXPECT_GT(m.spread, 8);      // composition, not a flat fill
            EXPECT_GT(m.colourful, 12);  // colour
            EXPECT_GT(m.mean, 12);       // not black
        } else if (kind.prefix == std::string("MSK")) {
            EXPECT_GT(m.centre, 200);         // the middle of the frame is kept
            EXPECT_GT(m.bright_share, 0.35);  // most of it
            EXPECT_GT(m.dark_share, 0.02);    // and something is carved
        } else {
            EXPECT_LT(m.mean, 40);          // mostly black: it is added to the frame
            EXPECT_GT(m.lit_share, 0.002);  // with light elements
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LayerPictures,
                         testing::Values(Kind{"BG", 3}, Kind{"MSK", 1}, Kind{"FG", 3}),
                         [](const auto& info) { return std::string(info.param.prefix); });

TEST(Pictures, LoadingPictureIsAGreyTitleCard) {
    Decoded d = decode(entries().at("data\\load\\loading.jpg"));
    ASSERT_EQ(d.layout.width, 512u);
    ASSERT_EQ(d.layout.height, 512u);
    ASSERT_EQ(d.layout.bytes_per_pixel, 1u);
    Measure m = measure(d);
    EXPECT_LT(m.mean, 110);            // a dark card
    EXPECT_GT(m.bright_share, 0.005);  // with light type on it
}

// The sprite is drawn additively, so its edges must fade to black or every sprite shows its square.
TEST(Pictures, FlareSpriteIsASoftRoundGlow) {
    const std::vector<unsigned char>& raw = entries().at("data\\flare\\FLARE5.raw");
    ASSERT_EQ(raw.size(), 12288u);
    auto level = [&](int x, int y) { return int(raw[(size_t(y) * 64 + x) * 3]); };
    EXPECT_GT(level(32, 32), 230);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {0, 32}, {32, 0}})
        EXPECT_LT(level(x, y), 8) << x << "," << y;
    // Falling off steadily from the middle along a row.
    for (int x = 33; x < 63; ++x)
        EXPECT_LE(level(x, 32), level(x - 1, 32)) << x;
}

// Cairo's text calls keep fontconfig's caches for the life of the process; hand them back at the
// end so that the leak checker of the sanitizer build sees only our own allocations.
class FontCaches : public testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
const testing::Environment* const font_caches = testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
