// Length-limited Huffman code lengths; the canonical codes themselves come from
// make_canonical_codes (archive/unpack20_tables.h), the decoder's own rule.
#pragma once

#include <cstdint>

// Optimal code lengths (package-merge) for the frequencies, none longer than max_length; symbols
// of frequency 0 get length 0. A lone used symbol gets a partner of the same length so that every
// code is complete and the decoder never meets an unassigned bit pattern.
void build_code_lengths(const uint32_t* freqs, int count, int max_length, uint8_t* lengths);
