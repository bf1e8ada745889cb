#include "archive/audio20.h"

#include <gtest/gtest.h>

TEST(AudioPredictor, ZeroStateSymbolsZeroAndOne) {
    AudioChannel c{};
    int32_t cross = 0;
    EXPECT_EQ(predict_audio_byte(&c, &cross, 0), 0);
    AudioChannel d{};
    cross = 0;
    EXPECT_EQ(predict_audio_byte(&d, &cross, 1), 255);
    // The value is kept whole: 0 - 1 = -1, whose difference to 0 is -1.
    EXPECT_EQ(d.prev_value, -1);
    EXPECT_EQ(d.prev_delta, -1);
    EXPECT_EQ(cross, -1);
}

// One byte worked through by hand: history shift, prediction, error sums, differences.
TEST(AudioPredictor, OneByteByHand) {
    AudioChannel c{};
    c.prev_value = 10;
    c.prev_delta = 3;
    c.history[0] = 1;
    c.weights[0] = 8;
    int32_t cross = 3;
    // h1 = 3, h2 = 3 - 1 = 2, h3 = h4 = 0; p = (80 + 8 * 3) >> 3 = 13; q = 13 - 2 = 11.
    EXPECT_EQ(audio_predict(&c, cross), 13);
    EXPECT_EQ(predict_audio_byte(&c, &cross, 2), 11);
    EXPECT_EQ(c.bytes_done, 1u);
    EXPECT_EQ(c.history[0], 3);
    EXPECT_EQ(c.history[1], 2);
    EXPECT_EQ(c.history[2], 0);
    EXPECT_EQ(c.history[3], 0);
    // D = 2 * 8 = 16.
    const uint32_t expected_errors[11] = {16, 13, 19, 14, 18, 16, 16, 16, 16, 13, 19};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(audio_error_sum(&c, i), expected_errors[i]) << "sum " << i;
    EXPECT_EQ(c.prev_delta, 1);
    EXPECT_EQ(cross, 1);
    EXPECT_EQ(c.prev_value, 11);
}

TEST(AudioPredictor, CrossDeltaComesFromTheCaller) {
    AudioChannel c{};
    c.weights[4] = 8;
    EXPECT_EQ(audio_predict(&c, 8), 8);
    EXPECT_EQ(audio_predict(&c, 0), 0);
    EXPECT_EQ(audio_predict(&c, -8), 248);
}

// The adaptation on a channel's 32nd byte: the smallest error sum picks the weight step, ties
// going to the lower sum, and weights stay within -17..16.
TEST(AudioPredictor, AdaptationTable) {
    struct Row {
        int smallest;  // the sum made smallest
        int weight;    // index of the weight it moves
        int32_t before, after;
    };
    const Row rows[] = {
        {1, 0, 0, -1},  {1, 0, -16, -17}, {1, 0, -17, -17},  {2, 0, 15, 16}, {2, 0, 16, 16},
        {3, 1, 0, -1},  {4, 1, 0, 1},     {5, 2, 0, -1},     {6, 2, 0, 1},   {7, 3, 0, -1},
        {8, 3, 16, 16}, {9, 4, 0, -1},    {10, 4, -17, -16}, {0, 0, 5, 5},
    };
    for (const Row& r : rows) {
        AudioChannel c{};
        c.bytes_done = 31;
        for (auto& e : c.errors)
            e = 100;
        audio_error_sum(&c, r.smallest) = 0;
        c.weights[r.weight] = r.before;
        int32_t cross = 0;
        // Symbol 0 with all differences 0 adds nothing to any sum.
        predict_audio_byte(&c, &cross, 0);
        EXPECT_EQ(c.weights[r.weight], r.after) << "smallest sum " << r.smallest;
        for (uint32_t e : c.errors)
            EXPECT_EQ(e, 0u);
    }
    // A tie between sums 3 and 1 goes to sum 1.
    AudioChannel c{};
    c.bytes_done = 31;
    for (auto& e : c.errors)
        e = 100;
    audio_error_sum(&c, 3) = 0;
    audio_error_sum(&c, 1) = 0;
    int32_t cross = 0;
    predict_audio_byte(&c, &cross, 0);
    EXPECT_EQ(c.weights[0], -1);
    EXPECT_EQ(c.weights[1], 0);
    // Byte 31 does not adapt.
    AudioChannel early{};
    early.bytes_done = 30;
    audio_error_sum(&early, 1) = 0;
    audio_error_sum(&early, 0) = 5;
    predict_audio_byte(&early, &cross, 0);
    EXPECT_EQ(early.weights[0], 0);
    EXPECT_EQ(audio_error_sum(&early, 0), 5u);
}

TEST(AudioPredictor, EncoderSymbolRoundTrips) {
    AudioChannel enc{}, dec{};
    int32_t enc_cross = 0, dec_cross = 0;
    for (int i = 0; i < 2000; ++i) {
        uint8_t actual = uint8_t(128 + 100 * ((i * 37) % 17 - 8) / 8 + i % 3);
        uint8_t p = audio_predict(&enc, enc_cross);
        uint8_t symbol = audio_symbol_for(p, actual);
        EXPECT_EQ(audio_update(&enc, &enc_cross, p, symbol), actual);
        ASSERT_EQ(predict_audio_byte(&dec, &dec_cross, symbol), actual) << i;
    }
    for (int w = 0; w < 5; ++w) {
        EXPECT_GE(dec.weights[w], -17);
        EXPECT_LE(dec.weights[w], 16);
    }
}
