// The bytes the packer reads, in pieces: one entry's contents from its block or its file, and the
// stream of every entry's contents back to back that the encoder packs through a held span of
// the stream (the match window behind the block, the longest match ahead), so that memory stays
// the same whatever the size of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/datpack/pack.h"

struct StreamEncoder;

// Reads one entry's contents from the start: its data block, or its file (which must still hold
// the size it was listed with).
struct ContentReader {
    const PackEntry* entry = nullptr;
    FILE* file = nullptr;
    uint64_t done = 0;
    uint32_t crc = 0xFFFFFFFFu;  // running CRC-32 of what was read
    std::string error;           // set on failure: what went wrong, naming the file
};

bool content_open(ContentReader* r, const PackEntry& entry);
// Up to count bytes of what is left; 0 at the end or on failure (then error is set). At the end
// of a file the reader checks that nothing follows the listed size.
size_t content_read(ContentReader* r, uint8_t* out, size_t count);
void content_close(ContentReader* r);
inline uint32_t content_crc(const ContentReader& r) {
    return ~r.crc;
}

// The encoder's input: the contents of the given entries back to back, read as the encoder asks
// for positions. Keeps each entry's CRC as its bytes go by.
struct StreamInput {
    std::vector<const PackEntry*> entries;
    std::vector<uint32_t> crc;  // per entry, final once its last byte was read
    size_t next_entry = 0;      // the entry being read
    ContentReader reader;
    uint64_t total = 0;    // stream size
    uint64_t read_to = 0;  // stream position of the next byte to read
    std::vector<uint8_t> buffer;
    uint64_t base = 0;  // stream position of buffer[0]
    size_t held = 0;    // bytes of buffer in use
    std::string error;  // the first read failure; the stream reads as zeros after it
    StreamEncoder* encoder = nullptr;
};

// Sets up the stream of these entries (their contents in this order).
void stream_input_init(StreamInput* in, const std::vector<const PackEntry*>& entries);
// Hooks the input to the encoder: its fetch function reads from in from now on, read_ahead
// bytes at a time beyond what a block needs (0: 8 MB).
void stream_input_attach(StreamInput* in, StreamEncoder* enc, size_t read_ahead);
void stream_input_close(StreamInput* in);
