// Most-significant-bit-first bit writer: the order in which the RAR 2.0 decoder reads its bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t pending = 0;  // bits not yet stored, right-aligned
    int pending_count = 0;

    void put(uint32_t value, int count) {
        if (count == 0) {
            return;
        }
        pending = (pending << count) | (value & ((uint64_t{1} << count) - 1));
        pending_count += count;
        while (pending_count >= 8) {
            pending_count -= 8;
            bytes.push_back(static_cast<uint8_t>(pending >> pending_count));
        }
    }

    // Pads the last byte with zero bits.
    void flush() {
        if (pending_count > 0) {
            bytes.push_back(static_cast<uint8_t>(pending << (8 - pending_count)));
        }
        pending = 0;
        pending_count = 0;
    }

    size_t bit_count() const { return bytes.size() * 8 + pending_count; }
};
