// Bytes from a 32-bit xorshift generator: incompressible data that is the same on every run for
// the same seed, so a failing archive can be written again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> xorshift_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t s = seed | 1;  // xorshift stays at zero from a zero state
    for (uint8_t& b : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<uint8_t>(s >> 11);
    }
    return out;
}
