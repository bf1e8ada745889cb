#include "archive/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SARVENITH_CRC_CLMUL 1
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr uint32_t table_entry(uint32_t i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) {
        v = (v & 1) ? (v >> 1) ^ kPolynomial : v >> 1;
    }
    return v;
}

struct SliceTables {
    uint32_t t[8][256];
};

// Tables for eight bytes at a time (slicing-by-8); t[0] is the byte table itself.
constexpr SliceTables make_slices() {
    SliceTables s{};
    for (uint32_t i = 0; i < 256; ++i)
        s.t[0][i] = table_entry(i);
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t prev = s.t[k - 1][i];
            s.t[k][i] = s.t[0][prev & 0xFF] ^ (prev >> 8);
        }
    }
    return s;
}

constexpr SliceTables kSlices = make_slices();

uint32_t crc32_add_sliced(uint32_t crc, const uint8_t* p, size_t size) {
    const auto& t = kSlices.t;
    while (size >= 8) {
        uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                             uint32_t(p[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size--)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef SARVENITH_CRC_CLMUL

// Folding with carry-less multiplication. The register runs over the bytes LSB first, so 16
// bytes loaded little-endian hold a polynomial whose first bit (bit 0 of byte 0) is the highest
// power: the low 64 bits L are the upper half and the high 64 bits H the lower half,
// X = L x^64 + H. Over 16 more bytes X becomes X x^128, which is congruent modulo the CRC
// polynomial to L (x^192 mod P) + H (x^128 mod P): two 64 x 32-bit products of 95 bits, which fit
// the 128 bits that the next 16 bytes are added to. Nothing is reduced until the end, where the
// 128 bits left are run through the byte table as 16 bytes (the same message modulo P).

// x^n mod P with P in normal bit order (bit d = coefficient of x^d).
constexpr uint64_t x_power_mod(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t(1) << 32))
            r ^= 0x104C11DB7u;
    }
    return r;
}

// A polynomial of degree below 32 as the 64-bit reflected operand of a product (bit 63 - d
// holds the coefficient of x^d). A product of two reflected operands comes out one power of x
// too high in the 128-bit reflected result, hence the constants for x^(n - 1).
constexpr uint64_t fold_constant(int power) {
    uint64_t p = x_power_mod(power - 1);
    uint64_t reflected = 0;
    for (int d = 0; d < 32; ++d) {
        if (p & (uint64_t(1) << d))
            reflected |= uint64_t(1) << (63 - d);
    }
    return reflected;
}

// Constants that move a block over 16 * blocks bytes: for L, then for H.
struct FoldConstants {
    uint64_t low, high;
};

constexpr FoldConstants fold_over(int blocks) {
    return {fold_constant(128 * blocks + 64), fold_constant(128 * blocks)};
}

constexpr FoldConstants kFold1 = fold_over(1);
constexpr FoldConstants kFold2 = fold_over(2);
constexpr FoldConstants kFold3 = fold_over(3);
constexpr FoldConstants kFold4 = fold_over(4);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    __m128i a = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i b = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i constants(const FoldConstants& c) {
    return _mm_set_epi64x(int64_t(c.high), int64_t(c.low));
}

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes: four blocks folded side by side (the products of one do not wait for the
// others), joined into one at the end; the rest of 16 and below goes to the tables.
__attribute__((target("pclmul,sse2"))) uint32_t crc32_add_folded(uint32_t crc, const uint8_t* p,
                                                                 size_t size) {
    __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int32_t(crc)));
    __m128i x1 = load16(p + 16);
    __m128i x2 = load16(p + 32);
    __m128i x3 = load16(p + 48);
    p += 64;
    size -= 64;
    const __m128i k4 = constants(kFold4);
    while (size >= 64) {
        x0 = fold(x0, k4, load16(p));
        x1 = fold(x1, k4, load16(p + 16));
        x2 = fold(x2, k4, load16(p + 32));
        x3 = fold(x3, k4, load16(p + 48));
        p += 64;
        size -= 64;
    }
    __m128i x =
        fold(x0, constants(kFold3), fold(x1, constants(kFold2), fold(x2, constants(kFold1), x3)));
    const __m128i k1 = constants(kFold1);
    while (size >= 16) {
        x = fold(x, k1, load16(p));
        p += 16;
        size -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return crc32_add_sliced(crc32_add_sliced(0, rest, 16), p, size);
}

bool has_clmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}

#endif

}  // namespace

// Filled at compile time so that the cipher and any tool can use it before an extraction has run.
constinit uint32_t crc32_table[256] = {
#define E(i) table_entry(i)
#define R8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define R64(i) \
    R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef E
};

void crc32_build_table() {
    for (uint32_t i = 0; i < 256; ++i)
        crc32_table[i] = table_entry(i);
}

uint32_t crc32_add(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#ifdef SARVENITH_CRC_CLMUL
    if (size >= 64 && has_clmul())
        return crc32_add_folded(crc, p, size);
#endif
    return crc32_add_sliced(crc, p, size);
}

uint32_t crc32_of(const void* data, size_t size) {
    return ~crc32_add(0xFFFFFFFFu, data, size);
}
