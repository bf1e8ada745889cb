// The decoder's multimedia mode: runs of bytes decoded with the channels' predictors, whole
// rotations of all channels at once in 16-bit lanes. Internal to the archive module.
#pragma once

#include <cstdint>

#include "archive/unpack20.h"
#include "archive/unpack20_bits.h"

// Decodes multimedia bytes into out up to and including last while the input lasts (bit_limit:
// the bit position the input may be read to). Returns the new out; *tables is set when a table
// code ended the run.
uint8_t* audio_run(Unpack20* u, BitInput& bi, uint8_t* out, const uint8_t* last, uint32_t bit_limit,
                   bool* tables);
