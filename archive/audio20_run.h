// The multimedia mode's runs: the channels' symbols decoded ahead into a small buffer, then the
// predictors taken over them in turn with the error sums of each 32-byte period added up at its
// end. Gives the bytes and channel states of audio_decode_byte, byte for byte.
#pragma once

#include <cstdint>

#include "archive/unpack20.h"
#include "archive/unpack20_bits.h"

// Decodes multimedia bytes into out with the tables and predictors of u, starting at channel
// u->current_channel: at most max_bytes (1 or more), stopping early at a table code (consumed,
// *table_code set) or once the bit cursor has reached bit_limit after a symbol. Returns the
// bytes written; u's channel states, cross difference and current channel are brought up to date.
// After a table block of 2 or 4 channels: the tables that decode channels 2k and 2k + 1 at
// once (u->audio_pairs).
void build_audio_pairs(Unpack20* u);

uint32_t audio_run(Unpack20* u, uint8_t* out, uint32_t max_bytes, uint32_t bit_limit,
                   BitInput* input, bool* table_code);
