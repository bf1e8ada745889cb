// The effects' one source of randomness. Playback seeds it from the clock; the offscreen capture
// seeds it with a constant, so the same capture twice gives the same frames.
#pragma once

#include <cstdint>

void effect_random_seed(uint32_t seed);
// The next value, uniformly in [0, 1).
float effect_random_unit();
