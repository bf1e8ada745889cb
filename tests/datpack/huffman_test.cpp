/*
 * Checks the code lengths that build_code_lengths gives to symbol frequencies, without encoding
 * any data. The Kraft sum shows that a code is complete, a comparison with the frequencies shows
 * that just the used symbols get a length, and one known total cost shows that the lengths are
 * optimal.
 */
#include "tools/datpack/huffman.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct LengthCase {
    const char* what;
    std::vector<uint32_t> freqs;
};

// Kraft sum in units of 2^-15: a complete code sums to exactly 1 << 15.
uint32_t kraft_units(const std::vector<uint8_t>& lengths) {
    uint32_t sum = 0;
    for (uint8_t l : lengths) {
        if (l != 0) {
            // A 1-bit code weighs 16384 and a 15-bit code weighs 1; a length above 15 would make
            // the shift count negative.
            sum += 1u << (15 - l);
        }
    }
    return sum;
}

std::vector<uint32_t> fibonacci(int n) {
    std::vector<uint32_t> f = {1, 1};
    while (static_cast<int>(f.size()) < n) {
        f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    }
    return f;
}

TEST(CodeLengths, CompleteAndWithinFifteenBits) {
    std::vector<uint32_t> skewed_main(298, 0);
    for (int i = 0; i < 40; ++i) {
        // The 40 used symbols sit 7 apart, the last at 273, so 258 of the 298 have frequency zero.
        skewed_main[i * 7] = fibonacci(40)[i];
    }
    const LengthCase cases[] = {
        {"two symbols", {5, 0, 9}},
        {"uniform", std::vector<uint32_t>(19, 3)},
        {"fibonacci would need 29 bits", fibonacci(30)},
        {"sparse large alphabet", skewed_main},
    };
    for (const LengthCase& c : cases) {
        std::vector<uint8_t> lengths(c.freqs.size());
        build_code_lengths(c.freqs.data(), static_cast<int>(c.freqs.size()), 15, lengths.data());
        for (size_t i = 0; i < lengths.size(); ++i) {
            EXPECT_LE(lengths[i], 15) << c.what;
            EXPECT_EQ(lengths[i] != 0, c.freqs[i] != 0) << c.what << " symbol " << i;
        }
        EXPECT_EQ(kraft_units(lengths), 1u << 15) << c.what;
    }
}

TEST(CodeLengths, LoneSymbolGetsAPartner) {
    const uint32_t freqs[4] = {0, 0, 7, 0};
    uint8_t lengths[4];
    build_code_lengths(freqs, 4, 15, lengths);
    // One 1-bit code alone fills half of the code space, so the full sum checked below needs a
    // second symbol of length 1.
    EXPECT_EQ(lengths[2], 1);
    EXPECT_EQ(kraft_units({lengths, lengths + 4}), 1u << 15);
}

TEST(CodeLengths, OptimalForAKnownCase) {
    // Huffman's classic example: 45 13 12 16 9 5 costs 224 bits.
    const uint32_t freqs[6] = {45, 13, 12, 16, 9, 5};
    uint8_t lengths[6];
    build_code_lengths(freqs, 6, 15, lengths);
    uint32_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits += freqs[i] * lengths[i];
    }
    EXPECT_EQ(bits, 224u);
}

}  // namespace
