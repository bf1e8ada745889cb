/*
 * Builds repeatable test data from fixed random seeds and packs it into bit streams by two routes.
 * The LZ route first cuts the data into literals and matches, then handles one block of tokens at
 * a time: it counts the symbols, derives Huffman codes, writes the lengths and then the tokens.
 * The audio route turns each byte into a prediction symbol and sends them all under one set of
 * tables. Both must count before they write, because the tables precede the symbols they describe.
 */
#include "bench_streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>
#include <random>
#include <string>

#include "archive/audio20.h"
#include "archive/unpack20_tables.h"

namespace {

// Collects bits with the highest bit of each value first. Between calls fewer than 8 bits wait in
// acc_, and n_ says how many.
class Bits {
public:
    // Only the low count bits of value are used; a count of 0 writes nothing, which is what codes
    // without extra bits rely on.
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = acc_ << 1 | ((value >> i) & 1);
            if (++n_ == 8) {
                out_.push_back(uint8_t(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    // Fills the last partial byte with zero bits on the right: a waiting 101 becomes 10100000. A
    // stream that ends on a byte boundary gets no extra byte.
    Bytes finish() {
        if (n_)
            out_.push_back(uint8_t(acc_ << (8 - n_)));
        n_ = 0;
        acc_ = 0;
        return out_;
    }

private:
    Bytes out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Huffman code lengths of at most 15 bits for the given frequencies (0 = unused).
std::vector<uint8_t> code_lengths(std::vector<uint32_t> freq) {
    // The frequencies come in by value because they are flattened below whenever the tree grows
    // too deep.
    size_t n = freq.size();
    std::vector<uint8_t> lengths(n, 0);
    for (;;) {
        struct Node {
            uint64_t weight;
            // A leaf has left = -1 and keeps its symbol in right; in an inner node both are
            // indices into nodes.
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        // The smallest weight comes out first, and equal weights come out by lower node index, so
        // the same frequencies give the same lengths.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        for (size_t i = 0; i < n; ++i) {
            if (freq[i]) {
                nodes.push_back({freq[i], -1, int(i)});
                heap.push({freq[i], int(nodes.size() - 1)});
            }
        }
        std::fill(lengths.begin(), lengths.end(), 0);
        if (heap.empty())
            return lengths;
        // A lone symbol would sit at the root with depth 0, and length 0 means unused, so it gets
        // one bit.
        if (heap.size() == 1) {
            lengths[size_t(nodes[0].right)] = 1;
            return lengths;
        }
        while (heap.size() > 1) {
            Item a = heap.top();
            heap.pop();
            Item b = heap.top();
            heap.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            heap.push({a.first + b.first, int(nodes.size() - 1)});
        }
        int max_len = 0;
        // Walks the tree from the root with an explicit stack; the depth at which a leaf is met is
        // its code length.
        std::vector<std::pair<int, int>> stack = {{heap.top().second, 0}};
        while (!stack.empty()) {
            auto [index, depth] = stack.back();
            stack.pop_back();
            const Node& node = nodes[size_t(index)];
            if (node.left < 0) {
                lengths[size_t(node.right)] = uint8_t(depth);
                max_len = std::max(max_len, depth);
            } else {
                stack.push_back({node.left, depth + 1});
                stack.push_back({node.right, depth + 1});
            }
        }
        if (max_len <= kMaxCodeLength)
            return lengths;
        // Too deep: halve the weights and build again. Rounding up keeps used symbols used (5
        // becomes 3, 1 stays 1), and the weights draw closer together with each round, which
        // flattens the tree.
        for (auto& f : freq) {
            if (f)
                f = (f + 1) / 2;
        }
    }
}

// The lengths go into the stream and the codes are derived from them alone, so a decoder can
// rebuild the same codes.
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
    explicit Code(const std::vector<uint32_t>& freq) : lengths(code_lengths(freq)) {
        codes.resize(lengths.size());
        make_canonical_codes(lengths.data(), int(lengths.size()), codes.data());
    }
    // A symbol that was not counted has length 0 and would silently write nothing, so whatever is
    // sent must have been in the frequencies.
    void put(Bits& bits, int symbol) const {
        bits.put(codes[size_t(symbol)], lengths[size_t(symbol)]);
    }
};

// A table block header and its lengths, each length sent as its own 5-bit code-length symbol.
void put_tables(Bits& bits, bool audio, int channels, const std::vector<uint8_t>& lengths) {
    bits.put(audio ? 1 : 0, 1);
    // A zero here tells a RAR 2.0 decoder to forget the previous block's lengths. Lengths are sent
    // as differences from the old ones, so after this they can be sent as they are.
    bits.put(0, 1);
    if (audio)
        bits.put(uint32_t(channels - 1), 2);
    // With the same length 5 for every code-length symbol, the canonical code of symbol n is n
    // itself, so a length of 9 goes out below as 01001.
    for (int i = 0; i < kBitLengthCodes; ++i)
        bits.put(5, 4);
    for (uint8_t l : lengths)
        bits.put(l, 5);
}

struct Token {
    uint16_t length;  // 0: literal
    uint32_t value;   // literal byte or distance
};

// Finds the highest base not above coded - 3 and leaves the remainder in extra. coded must be at
// least 3, or the unsigned subtraction wraps round.
int length_code(uint32_t coded, uint32_t* extra) {
    int i = 27;
    while (kLengthBase[i] > coded - 3)
        --i;
    *extra = coded - 3 - kLengthBase[i];
    return i;
}

// The same search for distances, which are stored less one; distance must be at least 1.
int distance_code(uint32_t distance, uint32_t* extra) {
    int j = kDistanceCodes - 1;
    while (kDistanceBase[j] > distance - 1)
        --j;
    *extra = distance - 1 - kDistanceBase[j];
    return j;
}

// The part of a match length that its distance implies. The encoder subtracts it before coding, so
// a match long enough for its distance never falls below the coded minimum of 3.
uint32_t bonus(uint32_t distance) {
    return (distance >= kBonusDistance2) + (distance >= kBonusDistance3);
}

// Greedy: takes the longest match found at each position without looking ahead. The tokens cover
// the data exactly and in order. Positions are kept as int32_t, so data must be shorter than 2
// GiB.
std::vector<Token> parse(const Bytes& data) {
    constexpr int kHashBits = 16;
    constexpr uint32_t kMaxDistance = 1u << 18;
    constexpr int kChain = 24;
    // head holds the newest position for each hash, and prev links each position to the one before
    // it with the same hash; -1 ends a chain.
    std::vector<int32_t> head(1 << kHashBits, -1), prev(data.size(), -1);
    std::vector<Token> tokens;
    auto hash = [&](size_t i) {
        return (uint32_t(data[i]) << 16 ^ uint32_t(data[i + 1]) << 8 ^ data[i + 2]) * 2654435761u >>
               (32 - kHashBits);
    };
    auto insert = [&](size_t i) {
        // The hash reads three bytes, so the last two positions cannot be entered.
        if (i + 2 >= data.size())
            return;
        uint32_t h = hash(i);
        prev[i] = head[h];
        head[h] = int32_t(i);
    };
    size_t i = 0;
    while (i < data.size()) {
        uint32_t best_len = 0, best_dist = 0;
        if (i + 2 < data.size()) {
            int32_t cand = head[hash(i)];
            // Tries at most kChain candidates, newest first. Different bytes may share a hash,
            // which costs only time because the bytes themselves are compared.
            for (int c = 0; c < kChain && cand >= 0; ++c, cand = prev[size_t(cand)]) {
                uint32_t dist = uint32_t(i - size_t(cand));
                // Chains run back towards older positions, so the remaining candidates are farther
                // still.
                if (dist > kMaxDistance)
                    break;
                uint32_t max_len = uint32_t(std::min<size_t>(257, data.size() - i));
                uint32_t len = 0;
                // The source may run into the bytes being matched: "aaaaaa" becomes the literal a
                // and a match of length 5 at distance 1.
                while (len < max_len && data[size_t(cand) + len] == data[i + len])
                    ++len;
                // With a bonus of 2 a match needs 5 bytes, which are then coded as 3. On equal
                // lengths the nearer candidate stays.
                if (len >= 3 + bonus(dist) && len > best_len) {
                    best_len = len;
                    best_dist = dist;
                }
            }
        }
        if (best_len) {
            tokens.push_back({uint16_t(best_len), best_dist});
            // The positions inside the match are entered too, so later matches can start there.
            for (uint32_t k = 0; k < best_len; ++k)
                insert(i + k);
            i += best_len;
        } else {
            tokens.push_back({0, data[i]});
            insert(i);
            ++i;
        }
    }
    return tokens;
}

}  // namespace

Bytes make_text_corpus(size_t size) {
    static const char* words[] = {
        "the",     "of",      "and",   "to",         "in",       "a",         "is",      "that",
        "for",     "it",      "as",    "was",        "with",     "be",        "by",      "on",
        "not",     "he",      "this",  "are",        "or",       "his",       "from",    "at",
        "which",   "but",     "have",  "an",         "had",      "they",      "you",     "were",
        "their",   "one",     "all",   "we",         "can",      "her",       "has",     "there",
        "been",    "if",      "more",  "when",       "will",     "would",     "who",     "so",
        "window",  "archive", "music", "timeline",   "effect",   "picture",   "texture", "model",
        "light",   "camera",  "frame", "sequence",   "particle", "spiral",    "shadow",  "colour",
        "through", "between", "under", "production", "loading",  "rendering", "decoder", "stream"};
    std::mt19937 rng(12345);
    std::string text;
    text.reserve(size + 64);
    size_t sentence = 0;
    while (text.size() < size) {
        // Zipf-like: small indices far more often.
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        // There are 72 words. A u of 0.5 gives 0.177 x 72 = 12.7, so word 12, "with"; half of the
        // draws fall on the first 13 words.
        size_t w = size_t(std::pow(u, 2.5) * (sizeof words / sizeof *words));
        std::string word = words[w];
        if (sentence == 0)
            word[0] = char(std::toupper(word[0]));
        text += word;
        ++sentence;
        // A sentence has at least 7 words, after which each word ends it with a chance of 1 in 9.
        if (sentence > 6 && rng() % 9 == 0) {
            text += rng() % 4 ? ". " : ".\n";
            sentence = 0;
        } else if (rng() % 13 == 0) {
            text += ", ";
        } else {
            text += ' ';
        }
    }
    // The last word or its separator may overshoot, so the text is cut to the exact size.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes make_binary_corpus(size_t size) {
    // Records of a model file: indices that grow, floats that drift, flags, names; with some
    // stretches of noisy bytes between them.
    std::mt19937 rng(777);
    Bytes out;
    out.reserve(size + 256);
    uint32_t index = 0;
    float x = 0, y = 0, z = 0;
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(v >> (8 * k)));
    };
    while (out.size() < size) {
        if (rng() % 64 == 0) {
            // A noisy stretch is 16 to 215 bytes long and does not advance the record index.
            size_t n = 16 + rng() % 200;
            for (size_t k = 0; k < n; ++k)
                out.push_back(uint8_t(rng()));
            continue;
        }
        // A record is 28 bytes: index, three floats, flags and an 8-byte name, with the numbers in
        // little-endian order. Each coordinate moves by -0.1 to 0.099 from one record to the next.
        put32(index++);
        x += float(int(rng() % 200) - 100) / 1000.0f;
        y += float(int(rng() % 200) - 100) / 1000.0f;
        z += float(int(rng() % 200) - 100) / 1000.0f;
        for (float f : {x, y, z}) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(bits);
        }
        put32(rng() % 4 == 0 ? 0x00010001u : 0x00000001u);
        // Each literal is filled out to 8 bytes by hand, because exactly 8 are copied below.
        static const char* names[] = {"wall01\0\0", "floor02\0", "lamp\0\0\0\0", "crate_a\0"};
        const char* name = names[rng() % 4];
        out.insert(out.end(), name, name + 8);
    }
    out.resize(size);
    return out;
}

Bytes make_pcm_corpus(size_t size) {
    std::mt19937 rng(99);
    Bytes out;
    out.reserve(size + 4);
    const double rate = 44100;
    for (size_t n = 0; out.size() < size; ++n) {
        double t = double(n) / rate;
        // The peaks add up to 9000 + 5000 + 300 = 14300 on the left and 12300 on the right, so the
        // samples fit in 16 bits.
        double left = 9000 * std::sin(2 * M_PI * 220 * t) + 5000 * std::sin(2 * M_PI * 331 * t) +
                      double(int(rng() % 600) - 300);
        double right = 8000 * std::sin(2 * M_PI * 277 * t + 1) +
                       4000 * std::sin(2 * M_PI * 440 * t) + double(int(rng() % 600) - 300);
        for (double v : {left, right}) {
            int16_t s = int16_t(std::lround(v));
            out.push_back(uint8_t(s));
            out.push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    out.resize(size);
    return out;
}

// block_symbols counts tokens, a match being one, and must not be 0 or the loop would never
// advance. With 32768, 100000 tokens make four blocks. Empty data gives no tables at all.
Bytes encode_lz_stream(const Bytes& data, size_t block_symbols) {
    std::vector<Token> tokens = parse(data);
    Bits bits;
    for (size_t start = 0; start < tokens.size(); start += block_symbols) {
        size_t end = std::min(tokens.size(), start + block_symbols);
        // First pass over the block: count exactly the symbols the second pass will send. The
        // extra bits are not Huffman coded, so their values are dropped here.
        std::vector<uint32_t> main_freq(kMainCodes, 0), dist_freq(kDistanceCodes, 0);
        for (size_t t = start; t < end; ++t) {
            const Token& k = tokens[t];
            if (k.length == 0) {
                main_freq[k.value]++;
            } else {
                uint32_t extra;
                main_freq[size_t(kSymbolMatch + length_code(k.length - bonus(k.value), &extra))]++;
                dist_freq[size_t(distance_code(k.value, &extra))]++;
            }
        }
        // Every block but the last ends with the new-tables symbol, which must be counted to get a
        // code.
        if (end < tokens.size())
            main_freq[kSymbolNewTables]++;
        Code main_code(main_freq), dist_code(dist_freq);
        std::vector<uint8_t> lengths(main_code.lengths);
        lengths.insert(lengths.end(), dist_code.lengths.begin(), dist_code.lengths.end());
        // The remaining lengths are zero, as none of their symbols is ever sent.
        lengths.resize(kLzLengthCount, 0);
        put_tables(bits, false, 0, lengths);
        for (size_t t = start; t < end; ++t) {
            const Token& k = tokens[t];
            if (k.length == 0) {
                main_code.put(bits, int(k.value));
                continue;
            }
            // A match goes out as length symbol, length extra bits, distance symbol, distance
            // extra bits.
            uint32_t length_extra, dist_extra;
            int i = length_code(k.length - bonus(k.value), &length_extra);
            int j = distance_code(k.value, &dist_extra);
            main_code.put(bits, kSymbolMatch + i);
            bits.put(length_extra, kLengthBits[i]);
            dist_code.put(bits, j);
            bits.put(dist_extra, kDistanceBits[j]);
        }
        if (end < tokens.size())
            main_code.put(bits, kSymbolNewTables);
    }
    Bytes out = bits.finish();
    // No symbol marks the end of the data, so a decoder must stop at the known unpacked size.
    out.insert(out.end(), 8, 0);
    return out;
}

// channels must be 1 to 4, since channels - 1 is sent in two bits. Bytes are dealt to the channels
// in turn, so with 4 channels 16-bit stereo splits into the low and high bytes of each side.
Bytes encode_audio_stream(const Bytes& data, int channels) {
    AudioState state{};
    std::vector<uint8_t> symbols(data.size());
    std::vector<std::vector<uint32_t>> freq(size_t(channels),
                                            std::vector<uint32_t>(kAudioCodes, 0));
    for (size_t k = 0; k < data.size(); ++k) {
        int c = int(k % size_t(channels));
        AudioChannel* ch = &state.channels[c];
        // Predict first, then update with the symbol sent: a decoder has only the earlier symbols
        // to predict from. cross_delta is shared by the channels, so the bytes must be handled in
        // stream order.
        uint8_t p = audio_predict(ch, state.cross_delta);
        uint8_t s = audio_symbol_for(p, data[k]);
        audio_update(ch, &state.cross_delta, p, s);
        symbols[k] = s;
        freq[size_t(c)][s]++;
    }
    std::vector<Code> codes;
    std::vector<uint8_t> lengths;
    // Each channel has its own code, and the lengths follow one another in channel order.
    for (int c = 0; c < channels; ++c) {
        codes.emplace_back(freq[size_t(c)]);
        lengths.insert(lengths.end(), codes.back().lengths.begin(), codes.back().lengths.end());
    }
    Bits bits;
    put_tables(bits, true, channels, lengths);
    for (size_t k = 0; k < data.size(); ++k)
        codes[k % size_t(channels)].put(bits, symbols[k]);
    Bytes out = bits.finish();
    out.insert(out.end(), 8, 0);
    return out;
}
