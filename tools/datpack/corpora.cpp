// Deterministic sample data for benchmarks and tests: no files needed.
#include <cmath>
#include <cstring>

#include "tools/datpack/pack.h"

namespace {

// xorshift32: small, fast, and the same on every platform.
struct Random {
    // Must start non-zero, since shifts and xors of zero give zero for ever.
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Each word starts with a lower-case letter, which make_text relies on to capitalise it; the first
// 16 get an extra share of the draws.
const char* const kWords[] = {
    "the",     "of",       "and",   "to",     "in",       "a",       "is",      "that",   "for",
    "it",      "as",       "was",   "with",   "be",       "by",      "on",      "not",    "he",
    "this",    "are",      "or",    "his",    "from",     "at",      "which",   "but",    "have",
    "an",      "had",      "they",  "you",    "were",     "their",   "one",     "all",    "we",
    "can",     "her",      "has",   "there",  "been",     "if",      "more",    "when",   "will",
    "would",   "who",      "so",    "light",  "music",    "screen",  "frame",   "effect", "model",
    "texture", "timeline", "flare", "spiral", "camera",   "picture", "archive", "window", "sound",
    "beat",    "render",   "scene", "object", "particle", "layer",   "mask",    "colour", "fade",
    "through", "between",  "under", "again",  "every",    "while",   "before",  "after",  "small",
    "large",   "bright",   "dark",  "slowly", "quickly",  "turns",   "moves",   "engine", "player",
    "script",  "command",  "entry", "time",   "music",    "end"};
constexpr uint32_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::vector<uint8_t> make_text(size_t size) {
    Random rng{0x2545F491u};
    std::vector<uint8_t> out;
    // The loop overshoots by less than 64 bytes, at most an eight-letter word and two marks, so
    // the buffer does not grow while it runs.
    out.reserve(size + 64);
    // A quarter of the draws take the fixed successor of the previous word, for example index 0
    // gives 0 * 7 + 3 = 3, "to"; another quarter fall in the first 16 words and the remaining half
    // anywhere in the list.
    uint32_t previous = 0;
    bool sentence_start = true;
    while (out.size() < size) {
        // Words follow their predecessor more often than chance, as in real prose.
        const uint32_t word = rng.below(4) == 0
                                  ? (previous * 7 + 3) % kWordCount
                                  : (rng.below(3) == 0 ? rng.below(16) : rng.below(kWordCount));
        previous = word;
        const char* w = kWords[word];
        const size_t at = out.size();
        out.insert(out.end(), w, w + std::strlen(w));
        if (sentence_start) {
            out[at] = static_cast<uint8_t>(out[at] - 'a' + 'A');
            sentence_start = false;
        }
        // One draw out of 100 settles the separator: 0 to 7 ends the sentence, 8 to 12 puts a
        // comma, the rest leave a plain space.
        const uint32_t r = rng.below(100);
        if (r < 8) {
            out.push_back('.');
            out.push_back(rng.below(5) == 0 ? '\n' : ' ');
            sentence_start = true;
        } else if (r < 13) {
            out.push_back(',');
            out.push_back(' ');
        } else {
            out.push_back(' ');
        }
    }
    out.resize(size);
    return out;
}

// Stores the low byte first whatever the host's order: 0x401000 in 4 bytes becomes 00 10 40 00.
// bytes must not exceed 4, the width of v.
void put_le(std::vector<uint8_t>* out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Appends blocks of a randomly chosen kind until size is reached, then trims the last one. The
// fixed seed makes a smaller result a prefix of a larger one.
std::vector<uint8_t> make_binary(size_t size) {
    Random rng{0x9E3779B9u};
    std::vector<uint8_t> out;
    out.reserve(size + 256);
    static const uint8_t kOpcodes[] = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0x83, 0xEC, 0xC3,
                                       0xE8, 0x50, 0x53, 0x56, 0x57, 0x5F, 0x5E, 0x5B, 0x5D,
                                       0x74, 0x75, 0xEB, 0x31, 0xC0, 0x85, 0xFF, 0x0F, 0x84};
    // Lives outside the loop so that record ids keep rising from one table to the next.
    uint32_t counter = 0x401000;
    while (out.size() < size) {
        switch (rng.below(4)) {
            case 0: {  // table of records: id, offset, flags, float
                const uint32_t n = 8 + rng.below(24);
                for (uint32_t i = 0; i < n; ++i) {
                    put_le(&out, counter++, 4);
                    put_le(&out, i * 0x40 + 0x1000, 4);
                    put_le(&out, rng.below(4) == 0 ? 1 : 0, 2);
                    const float f = static_cast<float>(i) * 0.25f + 1.0f;
                    uint32_t bits;
                    // Copies the float's bit pattern without breaking aliasing rules; i = 2 gives
                    // 1.5, stored as 00 00 C0 3F.
                    std::memcpy(&bits, &f, 4);
                    put_le(&out, bits, 4);
                }
                break;
            }
            case 1:
            case 2: {  // code-like: common opcodes, relative calls
                const uint32_t n = 32 + rng.below(200);
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t op = kOpcodes[rng.below(sizeof(kOpcodes))];
                    out.push_back(op);
                    if (op == 0xE8) {
                        // The unsigned subtraction wraps, giving offsets from -0x2000 to 0x1FFF in
                        // two's complement: a draw of 0 is stored as 00 E0 FF FF.
                        put_le(&out, rng.below(0x4000) - 0x2000, 4);
                    } else if (op == 0x8B || op == 0x89) {
                        out.push_back(static_cast<uint8_t>(0x40 + rng.below(8) * 8));
                    }
                }
                break;
            }
            default: {  // padding and random noise
                const uint32_t n = 16 + rng.below(64);
                // Chosen once per block, so a block is either a run of zeros or noise throughout.
                const bool zero = rng.below(2) == 0;
                for (uint32_t i = 0; i < n; ++i) {
                    out.push_back(zero ? 0 : static_cast<uint8_t>(rng.next()));
                }
                break;
            }
        }
    }
    out.resize(size);
    return out;
}

}  // namespace

std::vector<uint8_t> make_pcm16(size_t frames, int channels, uint32_t seed) {
    // Setting the low bit keeps the state non-zero even for seed 0; seeds 2 and 3 therefore give
    // the same noise.
    Random rng{seed | 1u};
    std::vector<uint8_t> out;
    out.reserve(frames * channels * 2);
    const double rate = 44100.0;
    for (size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        for (int c = 0; c < channels; ++c) {
            const double f0 = 220.0 * (1 + c) * (1.0 + 0.1 * std::sin(t * 0.5));
            double v = 0.45 * std::sin(2 * M_PI * f0 * t) +
                       0.2 * std::sin(2 * M_PI * 3.01 * f0 * t) +
                       0.1 * std::sin(2 * M_PI * 5.3 * f0 * t + c);
            v *= 0.6 + 0.4 * std::sin(t * 2.0 + c);
            const int noise = static_cast<int>(rng.below(64)) - 32;
            // The sines sum to at most 0.75 and the envelope peaks at 1.0, so a sample stays
            // within 12000 plus 32 of noise and the int16_t cast loses nothing.
            const int sample = static_cast<int>(v * 16000.0) + noise;
            put_le(&out, static_cast<uint32_t>(static_cast<int16_t>(sample)), 2);
        }
    }
    return out;
}

std::vector<uint8_t> make_corpus(CorpusKind kind, size_t size) {
    switch (kind) {
        case CorpusKind::text:
            return make_text(size);
        case CorpusKind::binary:
            return make_binary(size);
        default: {
            std::vector<uint8_t> pcm = make_pcm16(size / 4 + 1, 2, 0x1234567u);
            // Keeps whole stereo frames of 4 bytes, so the result can be up to 3 bytes short of
            // size: for 10, 3 frames or 12 bytes are made and 8 kept.
            pcm.resize(size / 4 * 4);
            return pcm;
        }
    }
}

PackedCorpus pack_corpus(CorpusKind kind, size_t size) {
    PackedCorpus corpus;
    corpus.entry_name = kind == CorpusKind::text     ? "corpus\\text.txt"
                        : kind == CorpusKind::binary ? "corpus\\binary.bin"
                                                     : "corpus\\pcm16.raw";
    corpus.plain = make_corpus(kind, size);
    PackEntry entry;
    entry.name = corpus.entry_name;
    // Copied, not moved, because corpus.plain is returned beside the archive.
    entry.data = corpus.plain;
    PackOptions options;
    options.method = 5;
    options.multimedia = kind == CorpusKind::pcm16;
    corpus.archive = pack_archive({entry}, options);
    return corpus;
}
