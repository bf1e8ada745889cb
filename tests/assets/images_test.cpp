/*
 * Checks how pictures come out of an archive: as a pixel block of a size and channel count the
 * caller names, as a record that takes its size from the file, and as a report that only inspects.
 * The fixture writes one data.dat with sound, mislabelled, cut and oversized entries, and the
 * tests read from it by entry name. Blocks belong to the caller and go back through free_block
 * with their full byte size. Tests that care about messages capture stderr around the calls and
 * then examine the text.
 */
#include "assets/images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/extract.h"
#include "platform/blocks.h"
#include "tests/support/production_files.h"

namespace {

// Counts line ends, so a message without a final newline counts as 0 lines; a test that expects 1
// wants exactly one finished line.
int count_lines(const std::string& text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

// size must not exceed the block; a size of 0 would pass as black.
bool all_zero(const unsigned char* block, size_t size) {
    return std::all_of(block, block + size, [](unsigned char b) { return b == 0; });
}

// Works on its own copy, so the caller's JPEG stays whole for other entries. keep has to be at
// most the present size, since resize would otherwise append zero bytes.
Bytes truncated(Bytes bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// A JPEG whose header claims a picture far larger than any texture.
Bytes jpeg_claiming_size(int width, int height) {
    // A real small JPEG is patched, so that only the claimed size is out of line with the data.
    Bytes jpeg = make_jpeg(16, 16, false);
    // The last byte patched is at i + 8, which sets the bound. Written as a sum because size() - 8
    // would wrap round for an input shorter than 8 bytes.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: height, width at +5
            // Both sizes are stored in 16 bits, high byte first: 60000 becomes 0xEA, 0x60. A value
            // above 65535 would lose its upper bits.
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            break;
        }
    }
    return jpeg;
}

// Every test runs in a production folder of its own whose data.dat holds these pictures.
class ArchiveImages : public ::testing::Test {
protected:
    void SetUp() override {
        archive_set_log_path(nullptr);
        // Four entries share these bytes; the two cut ones are therefore prefixes of a picture
        // that other tests decode whole.
        Bytes colour = make_jpeg(512, 512, false);
        dir_.write_archive({
            {"data\\load\\loading.jpg", make_jpeg(512, 512, true)},
            {"data\\layers\\FG_layer_1.jpg", colour},
            {"data\\objects\\map.jpg", make_jpeg(256, 128, false)},
            {"data\\objects\\map.png", make_jpeg(64, 32, false)},
            {"data\\objects\\grey_map.jpg", make_jpeg(64, 64, true)},
            {"colour.jpg", colour},
            {"cmyk.jpg", make_cmyk_jpeg(512, 512)},
            {"wide.jpg", make_jpeg(640, 480, false)},
            {"small_grey.jpg", make_jpeg(256, 256, true)},
            {"not_a_jpeg.jpg", Bytes(5000, 0x5A)},
            {"empty.jpg", Bytes{}},
            {"cut_header.jpg", truncated(colour, 100)},
            {"cut_data.jpg", truncated(colour, colour.size() / 2)},
            {"huge.jpg", jpeg_claiming_size(60000, 60000)},
        });
    }

    ProductionDir dir_{"images", true};
};

// Grey blocks: value grows to the right and downwards; the top-left pixel is first.
TEST_F(ArchiveImages, GreyPictureFillsOneBytePerPixelTopRowFirst) {
    unsigned char* block = load_archive_image("data\\load\\loading.jpg", 512, 512, 1);
    // The first and last bytes tell the row order: the top-right and bottom-left corners are both
    // 127, so a picture stored bottom row first would show 127 here instead of 0.
    EXPECT_NEAR(block[0], 0, 3);
    EXPECT_NEAR(block[511], 127, 3);               // end of the top row
    EXPECT_NEAR(block[511 * 512], 127, 3);         // start of the bottom row
    EXPECT_NEAR(block[262144 - 1], 127 + 126, 3);  // last byte: the bottom-right pixel
    free_block(block, 262144);
}

TEST_F(ArchiveImages, ColourPictureFillsThreeBytesPerPixel) {
    unsigned char* block = load_archive_image("data\\layers\\FG_layer_1.jpg", 512, 512, 3);
    // Offsets are the pixel index times 3: the top-right pixel starts at byte 1533, the
    // bottom-left one at 784896 and the last at 786429 of 512 x 512 x 3 = 786432.
    const unsigned char* top_right = block + 511 * 3;
    const unsigned char* bottom_left = block + size_t(511) * 512 * 3;
    const unsigned char* last = block + 786432 - 3;
    // Red 255 with green 0 here, and the reverse at the bottom left, fixes both the row order and
    // the channel order; with red and blue exchanged the first byte would be 64.
    EXPECT_NEAR(top_right[0], 255, 4);
    EXPECT_NEAR(top_right[1], 0, 4);
    EXPECT_NEAR(bottom_left[0], 0, 4);
    EXPECT_NEAR(bottom_left[1], 255, 4);
    EXPECT_NEAR(last[0], 255, 4);
    EXPECT_NEAR(last[1], 255, 4);
    EXPECT_NEAR(last[2], 64, 4);
    free_block(block, 786432);
}

TEST_F(ArchiveImages, PictureRecordTakesTheDecodedSize) {
    // Starts at 7 x 7, so a load that left the size alone would fail the checks below.
    RgbPicture picture{7, 7, nullptr};
    // ASSERT ends the test on failure, because the lines below read through picture.pixels.
    ASSERT_TRUE(load_archive_picture(&picture, "data\\objects\\map.jpg"));
    EXPECT_EQ(picture.width, 256u);
    EXPECT_EQ(picture.height, 128u);
    const unsigned char* last = picture.pixels + 98304 - 3;  // the block is 256 x 128 x 3
    EXPECT_NEAR(last[0], 255, 4);
    EXPECT_NEAR(last[1], 255, 4);
    free_block(picture.pixels, 98304);
}

// The bytes are always taken as a JPEG, whatever the name says.
TEST_F(ArchiveImages, EntryNamedPngHoldingAJpegDecodes) {
    RgbPicture picture{};
    ASSERT_TRUE(load_archive_picture(&picture, "data\\objects\\map.png"));
    // map.jpg in the same folder is 256 x 128, so the size also shows which of the two entries was
    // read.
    EXPECT_EQ(picture.width, 64u);
    EXPECT_EQ(picture.height, 32u);
    free_block(picture.pixels, 64 * 32 * 3);
}

// Whatever the archive holds, the block has the layout the upload reads; anything unusable is
// black and named once on stderr.
struct UnusablePicture {
    const char* entry;
    // Sets both the channels asked for and the block size the test scans and frees: 262144 bytes
    // for 1, 786432 for 3.
    uint32_t bytes_per_pixel;
};

// Adds a parameter to the archive fixture; SetUp runs again for each row, so no row sees what
// another left behind.
class UnusablePictures : public ArchiveImages,
                         public ::testing::WithParamInterface<UnusablePicture> {};

TEST_P(UnusablePictures, GiveABlackBlockOfTheExpectedLayoutAndOneLine) {
    const UnusablePicture& row = GetParam();
    size_t size = size_t(512) * 512 * row.bytes_per_pixel;
    testing::internal::CaptureStderr();
    unsigned char* block = load_archive_image(row.entry, 512, 512, row.bytes_per_pixel);
    std::string said = testing::internal::GetCapturedStderr();
    // The whole block is scanned, so pixels left by a decoding that failed half-way would be
    // found.
    EXPECT_TRUE(all_zero(block, size));
    EXPECT_EQ(count_lines(said), 1) << said;
    EXPECT_NE(said.find(row.entry), std::string::npos) << said;
    // A black block is also the caller's to give back, with the same size as a decoded one.
    free_block(block, size);
}

// The rows fail for different reasons: no such entry, 5000 bytes that do not begin as a JPEG does,
// no bytes at all, a file that ends before any pixels, and a claimed 60000 x 60000. The last would
// need 10,800,000,000 bytes at three per pixel, more than a 32-bit size can hold.
INSTANTIATE_TEST_SUITE_P(Entries, UnusablePictures,
                         ::testing::Values(UnusablePicture{"data\\load\\missing.jpg", 1},
                                           UnusablePicture{"not_a_jpeg.jpg", 3},
                                           UnusablePicture{"empty.jpg", 1},
                                           UnusablePicture{"cut_header.jpg", 3},
                                           UnusablePicture{"huge.jpg", 3}));

// Holds no layout, because load_archive_picture takes the size from the file and gives three bytes
// per pixel.
struct UnusableMap {
    const char* entry;
};

class UnusableTextureMaps : public ArchiveImages,
                            public ::testing::WithParamInterface<UnusableMap> {};

// A model's texture map that cannot be uploaded as colour gives no texture at all.
TEST_P(UnusableTextureMaps, LeaveThePictureEmptyAndSaySoOnce) {
    // The record starts non-empty so that clearing it is visible. Its pointer leads to the record
    // itself and not to a block, so a loader that tried to release the old pixels would be handing
    // back memory that was never allocated.
    RgbPicture picture{1, 1, reinterpret_cast<unsigned char*>(&picture)};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_archive_picture(&picture, GetParam().entry));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(picture.width, 0u);
    EXPECT_EQ(picture.height, 0u);
    EXPECT_EQ(picture.pixels, nullptr);
    EXPECT_EQ(count_lines(said), 1) << said;
    EXPECT_NE(said.find(GetParam().entry), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Entries, UnusableTextureMaps,
                         ::testing::Values(UnusableMap{"data\\objects\\missing.jpg"},
                                           UnusableMap{"not_a_jpeg.jpg"}, UnusableMap{"huge.jpg"}));

// Data cut short decodes as far as it goes, as picture viewers show it: the picture is used and
// nothing is said; the production check lists it as damaged.
TEST_F(ArchiveImages, JpegCutShortIsUsedAsDecoded) {
    testing::internal::CaptureStderr();
    unsigned char* block = load_archive_image("cut_data.jpg", 512, 512, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Half the bytes are enough for this row, since a baseline JPEG is decoded from the top down.
    // Nothing is asked of the lower rows.
    EXPECT_NEAR(block[511 * 3], 255, 4);  // the top row came through
    free_block(block, 786432);
    PictureReport report = inspect_archive_image("cut_data.jpg", PictureLayout{512, 512, 3});
    EXPECT_EQ(report.status, PictureStatus::damaged);
}

// Pictures as authors make them: each is drawn, decoded to the channels its upload takes and
// scaled to the size it asks for; the report says what was done.
struct AuthorPicture {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    const char* entry;
    // Width and height have to stay 512 x 512: the test loads with those numbers written out and
    // takes only the channel count from here, while the inspection gets the whole layout.
    PictureLayout wanted;
    // Expected channel 0 (red or grey) at the top-right pixel, and channels 0 and 1 (green, or
    // grey again) at the bottom-left one.
    int top_right, bottom_left_0, bottom_left_1;
    // The kind of colour found in the file, before any conversion.
    JpegColours stored;
    // converted is about channels and scaled about size, and either can be set alone:
    // small_grey.jpg is scaled up from 256 x 256 but stays grey, while cmyk.jpg is converted at
    // its own size.
    bool converted, scaled;
};

class AuthorPictures : public ArchiveImages, public ::testing::WithParamInterface<AuthorPicture> {};

TEST_P(AuthorPictures, AreDecodedToTheUploadsLayoutSilently) {
    const AuthorPicture& row = GetParam();
    const uint32_t channels = row.wanted.bytes_per_pixel;
    const size_t size = size_t(512) * 512 * channels;
    testing::internal::CaptureStderr();
    unsigned char* block = load_archive_image(row.entry, 512, 512, channels);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const unsigned char* top_right = block + 511 * channels;
    const unsigned char* bottom_left = block + size_t(511) * 512 * channels;
    EXPECT_NEAR(top_right[0], row.top_right, 5);
    EXPECT_NEAR(bottom_left[0], row.bottom_left_0, 5);
    // A grey block has one channel, so index 0 is read a second time and a grey row must give both
    // bottom-left values alike. Index 1 would be the neighbouring pixel there.
    EXPECT_NEAR(bottom_left[channels == 3 ? 1 : 0], row.bottom_left_1, 5);
    if (channels == 3) {  // grey copied: the three channels agree; colour keeps its blue
        EXPECT_NEAR(top_right[2], row.stored == JpegColours::grey ? row.top_right : 64, 5);
    }
    free_block(block, size);

    // Loading hands back only pixels, so what was done to them is asked for separately, with the
    // same layout.
    PictureReport report = inspect_archive_image(row.entry, row.wanted);
    EXPECT_EQ(report.status, PictureStatus::ok);
    EXPECT_EQ(report.stored, row.stored);
    EXPECT_EQ(report.converted, row.converted);
    EXPECT_EQ(report.scaled, row.scaled);
}

INSTANTIATE_TEST_SUITE_P(Entries, AuthorPictures,
                         ::testing::Values(AuthorPicture{"grey_as_itself",
                                                         "data\\load\\loading.jpg",
                                                         {512, 512, 1},
                                                         127,
                                                         127,
                                                         127,
                                                         JpegColours::grey,
                                                         false,
                                                         false},
                                           AuthorPicture{"grey_as_colour",
                                                         "data\\load\\loading.jpg",
                                                         {512, 512, 3},
                                                         127,
                                                         127,
                                                         127,
                                                         JpegColours::grey,
                                                         true,
                                                         false},
                                           // Luminance of (255, 0, 64) is 84, of (0, 255, 64) 157.
                                           AuthorPicture{"colour_as_grey",
                                                         "colour.jpg",
                                                         {512, 512, 1},
                                                         84,
                                                         157,
                                                         157,
                                                         JpegColours::colour,
                                                         true,
                                                         false},
                                           AuthorPicture{"grey_256_scaled",
                                                         "small_grey.jpg",
                                                         {512, 512, 1},
                                                         127,
                                                         127,
                                                         127,
                                                         JpegColours::grey,
                                                         false,
                                                         true},
                                           AuthorPicture{"colour_640_by_480_scaled",
                                                         "wide.jpg",
                                                         {512, 512, 3},
                                                         255,
                                                         0,
                                                         255,
                                                         JpegColours::colour,
                                                         false,
                                                         true},
                                           AuthorPicture{"cmyk_as_colour",
                                                         "cmyk.jpg",
                                                         {512, 512, 3},
                                                         255,
                                                         0,
                                                         255,
                                                         JpegColours::cmyk,
                                                         true,
                                                         false},
                                           AuthorPicture{"cmyk_as_grey",
                                                         "cmyk.jpg",
                                                         {512, 512, 1},
                                                         84,
                                                         157,
                                                         157,
                                                         JpegColours::cmyk,
                                                         true,
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveImages, GreyTextureMapIsMadeColour) {
    RgbPicture picture{};
    ASSERT_TRUE(load_archive_picture(&picture, "data\\objects\\grey_map.jpg"));
    ASSERT_EQ(picture.width, 64u);
    // The block is 64 x 64 x 3 = 12288 bytes, so the last pixel starts at byte 12285.
    const unsigned char* last = picture.pixels + 64 * 64 * 3 - 3;
    EXPECT_NEAR(last[0], 253, 5);
    // Equality is exact here although the value above has a tolerance: JPEG loss may shift the
    // grey, but copying it gives three identical channels.
    EXPECT_EQ(last[0], last[1]);
    EXPECT_EQ(last[0], last[2]);
    free_block(picture.pixels, 64 * 64 * 3);
}

TEST_F(ArchiveImages, InspectionSaysWhatIsWrongWithoutPrinting) {
    struct Row {
        const char* entry;
        // The layout the caller would ask for. For map.jpg it is 0 x 0, as a texture map brings
        // its own size, and its 256 x 128 still counts as ok.
        PictureLayout expected;
        PictureStatus status;
    } rows[] = {
        {"data\\load\\loading.jpg", {512, 512, 1}, PictureStatus::ok},
        {"data\\objects\\map.jpg", {0, 0, 3}, PictureStatus::ok},
        {"nothing.jpg", {512, 512, 1}, PictureStatus::missing},
        {"empty.jpg", {512, 512, 1}, PictureStatus::empty},
        {"not_a_jpeg.jpg", {512, 512, 1}, PictureStatus::undecodable},
    };
    // One capture spans all rows, so a line printed for any of them fails the check after the
    // loop.
    testing::internal::CaptureStderr();
    for (const Row& row : rows) {
        EXPECT_EQ(inspect_archive_image(row.entry, row.expected).status, row.status) << row.entry;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // found describes the file itself, not the layout asked for: 256 wide although 512 is wanted.
    PictureReport small = inspect_archive_image("small_grey.jpg", PictureLayout{512, 512, 1});
    EXPECT_EQ(small.found.width, 256u);
    EXPECT_EQ(small.found.bytes_per_pixel, 1u);
}

TEST_F(ArchiveImages, EmptyEntryIsNamedAsEmpty) {
    testing::internal::CaptureStderr();
    // Only the message matters here, so the block is given back at once; 262144 is 512 x 512 x 1.
    free_block(load_archive_image("empty.jpg", 512, 512, 1), 262144);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("empty"), std::string::npos);
}

}  // namespace
