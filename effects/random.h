// The effects' one source of randomness. Playback seeds it from the clock; the offscreen capture
// seeds it with a constant, so the same capture twice gives the same frames.
#pragma once

#include <cstdint>

void effect_random_seed(uint32_t seed);
// The next value, uniformly in [0, 1).
float effect_random_unit();
// Where the source stands, and putting it back there: the draws after a restore repeat the
// draws after the save (a seek replays the show from its start this way).
uint32_t effect_random_position();
void effect_random_restore(uint32_t position);
