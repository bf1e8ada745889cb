#include "archive/crc32.h"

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

uint32_t crc32_of(const void* data, size_t size) {
    return ~crc32_add(0xFFFFFFFFu, data, size);
}
