// Benchmark inputs: synthetic corpora and a plain RAR 2.0 stream writer for them (greedy LZ77
// with Huffman tables, or the multimedia predictor), so that the decoder can be timed on
// megabytes of data before a real packer exists. Not a packer: no archive, no tuning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes make_text_corpus(size_t size);
Bytes make_binary_corpus(size_t size);
// 16-bit little-endian stereo PCM: a few tones and some noise.
Bytes make_pcm_corpus(size_t size);

// A RAR 2.0 stream of data in LZ mode, with a new table block every block_symbols symbols.
Bytes encode_lz_stream(const Bytes& data, size_t block_symbols = 1 << 15);
// A RAR 2.0 stream of data in multimedia mode with the given channel count (1 to 4).
Bytes encode_audio_stream(const Bytes& data, int channels);
