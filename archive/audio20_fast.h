// The multimedia mode's fast rotations: 2 or 4 channels whose 32-byte periods are in step, two
// channels' symbols from one lookup, each prediction a pair of 64-bit multiplications, the
// error sums added up 16 bytes at a time a little behind the bytes. audio20_run.cpp takes
// every other case (1 or 3 channels, periods out of step, the bytes around a table code).
#pragma once

#include <cstdint>

#include "archive/unpack20.h"
#include "archive/unpack20_bits.h"

// Whether the channels are 2 or 4 and at the same place of their periods once the rotation
// under way is complete.
bool audio_fast_in_step(const Unpack20* u);

// Whether the next byte may start fast rotations: 2 or 4 channels, the next byte channel 0's,
// every channel at the same place of its period, and the cross difference the last channel's
// own (it is unless a table block changed the channel count).
bool audio_fast_ready(const Unpack20* u);

// Decodes whole rotations into out while their symbols are neither table codes nor long
// enough to reach bit_limit (every symbol starts below it, as in audio_run): at most
// max_rotations. Returns the rotations done, with u's channel states and the input brought up
// to date; a rotation that holds a table code is left unread.
uint32_t audio_fast_rotations(Unpack20* u, uint8_t* out, uint32_t max_rotations, uint32_t bit_limit,
                              BitInput* input);
