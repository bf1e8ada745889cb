// The RAR 2.0 compressed stream: LZ blocks and multimedia blocks with their code tables, written
// so that the extractor's decoder (archive/) reproduces the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/audio20.h"
#include "archive/unpack20_tables.h"
#include "tools/datpack/match_finder.h"

// The LZ state the decoder keeps: the four most recent distances (newest first) and the previous
// match for the repeat code.
struct LzState {
    uint32_t recent[4];
    uint32_t last_length;
    uint32_t last_distance;
};

// The code tables in force in the decoder.
struct TableState {
    bool loaded;                        // a table block has been read in this stream
    bool audio;                         // multimedia mode
    int channels;                       // 1..4 in multimedia mode
    int current_channel;                // the channel of the next multimedia byte
    int defined;                        // leading previous lengths set by the last table block
    uint8_t lengths[kPrevLengthCount];  // the decoder's previous code lengths
    uint16_t codes[kPrevLengthCount];   // canonical codes of the tables in force
};

struct EncoderLevel {
    int method;     // 1..5
    bool optimal;   // price-driven shortest-path parse (else greedy or lazy)
    bool lazy;      // lazy evaluation of the greedy parse
    bool tree;      // binary-tree match finder (else hash chains)
    int max_chain;  // hash chain steps per position
    uint32_t nice_length;
    int passes;           // optimal parse passes per block
    uint32_t block_size;  // input bytes per block
};

EncoderLevel encoder_level(int method);

// What the encoder wrote, by kind (for tests and reports).
struct EncoderStats {
    uint64_t literals;
    uint64_t matches;           // 270..297
    uint64_t short_matches;     // 261..268
    uint64_t old_distances[4];  // 257..260
    uint64_t repeats;           // 256
    uint64_t lz_tables;
    uint64_t audio_tables[kMaxChannels];  // by channel count
    uint64_t kept_length_tables;          // table blocks sent against the previous lengths
    uint64_t reused_tables;               // blocks that kept the tables in force
    uint64_t audio_bytes;
};

// One compressed stream: a whole solid archive, or the entries of a normal archive one by one
// (each restarting the decoder's state).
struct StreamEncoder {
    // data[p] is byte p of the stream. With a fetch function only the positions of the last
    // fetch are held, and data points where position 0 would lie.
    const uint8_t* data;
    size_t size;
    EncoderLevel level;
    bool allow_audio;
    MatchFinder finder;
    LzState lz;
    AudioState audio;
    TableState tables;
    EncoderStats stats;
    // Called after every block with the input bytes it covered (for progress reports).
    void (*block_done)(void* user, size_t bytes);
    void* block_user;
    // Streaming input (null: data holds the whole stream). Called before every block with the
    // positions it reads, [from, to): it makes them readable and sets data and finder.data.
    void (*fetch)(void* user, size_t from, size_t to);
    void* fetch_user;
    // Streaming output (null: stream_encode_entry returns the packed bytes). Called after every
    // block and at the end of the entry with the packed bytes completed since the last call.
    void (*emit)(void* user, const uint8_t* bytes, size_t count);
    void* emit_user;
};

// data holds every entry's bytes back to back; it must outlive the encoder.
void stream_encoder_init(StreamEncoder* enc, const uint8_t* data, size_t size, int method,
                         bool allow_audio);

// Packs data[start, end) (not empty) as one entry. continues_solid: the decoder keeps its state
// from the previous entry (file flag 0x0010); otherwise everything restarts and the history
// begins at start. for_cipher: the packed size will be padded to whole cipher blocks, so the
// stream ends with one symbol that the decoder's trailing-table look-ahead reads harmlessly.
// With an emit function the packed bytes go there and the result is empty.
std::vector<uint8_t> stream_encode_entry(StreamEncoder* enc, size_t start, size_t end,
                                         bool continues_solid, bool for_cipher);
