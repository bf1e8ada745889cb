/*
 * Counts symbols per code length, derives each length's first code, then numbers symbols in order.
 */
#include "archive/unpack20_tables.h"

void make_canonical_codes(const uint8_t* lengths, int count, uint16_t* codes) {
    int per_length[16] = {};
    for (int i = 0; i < count; ++i)
        per_length[lengths[i] & 15]++;
    // Unused symbols would otherwise shift every first code.
    per_length[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        // Lengths 2, 1, 2 start at 0 and 2, giving codes 2, 0, 3.
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    for (int i = 0; i < count; ++i) {
        int len = lengths[i] & 15;
        codes[i] = len ? uint16_t(next[len]++) : 0;
    }
}
