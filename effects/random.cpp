/*
 * Each draw advances one shared word, so setting that word fixes the draws that follow.
 */
#include "effects/random.h"

// xorshift32: small, fast and the same on every machine.
static uint32_t effect_random_state = 0x9E3779B9u;

void effect_random_seed(uint32_t seed) {
    // A zero state would stay zero through every shift and XOR.
    effect_random_state = seed ? seed : 0x9E3779B9u;
}

float effect_random_unit() {
    uint32_t x = effect_random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    effect_random_state = x;
    // 24 bits fit a float exactly, so rounding can't reach 1.
    return float(x >> 8) * (1.0f / 16777216.0f);
}

uint32_t effect_random_position() {
    return effect_random_state;
}

void effect_random_restore(uint32_t position) {
    effect_random_state = position;
}
