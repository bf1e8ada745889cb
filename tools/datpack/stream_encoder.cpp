#include "tools/datpack/stream_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/datpack/bit_writer.h"
#include "tools/datpack/huffman.h"

namespace {

// Prices are in sixteenths of a bit so that estimated (fractional) costs can steer a parse.
constexpr uint32_t kPriceScale = 16;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum TokenKind : uint8_t { kLiteral, kMatch, kShort, kOld, kRepeat };

struct Token {
    uint32_t distance;  // the distance copied from (all kinds but literals)
    uint16_t length;    // bytes produced
    uint8_t kind;
    uint8_t value;  // literal byte, or the old-distance index 1..4
};

struct LzFreqs {
    uint32_t main[kMainCodes];
    uint32_t dist[kDistanceCodes];
    uint32_t rep[kRepeatLengthCodes];
};

struct LzPrices {
    uint32_t main[kMainCodes];
    uint32_t dist[kDistanceCodes];
    uint32_t rep[kRepeatLengthCodes];
    uint32_t match_length[256];  // by coded length - 3: length symbol and its extra bits
    uint32_t old_length[256];    // by coded length - 2: repeat-length symbol and extra bits
};

// A stream the decoder would read differently from what the encoder meant is lost data. Rather
// than write one, the packer stops here: nothing has been written to a file yet.
[[noreturn]] void packer_fault(const char* what, size_t position) {
    std::fprintf(stderr, "datpack_core: internal error at input byte %zu: %s; nothing written\n",
                 position, what);
    std::abort();
}

// ---- Slots of the format's tables ----

struct SlotTables {
    uint8_t length[256];  // coded length minus its offset -> length slot
    uint8_t short_distance[256];
    SlotTables() {
        for (int v = 0; v < 256; ++v) {
            int slot = 0;
            while (slot + 1 < 28 && kLengthBase[slot + 1] <= v) {
                ++slot;
            }
            length[v] = static_cast<uint8_t>(slot);
            int s = 0;
            while (s + 1 < 8 && kShortDistanceBase[s + 1] <= v) {
                ++s;
            }
            short_distance[v] = static_cast<uint8_t>(s);
        }
    }
};
const SlotTables kSlots;

// Slots double every two entries up to 2^18 (the top two bits of distance - 1 pick the slot),
// then step by 2^16.
int distance_slot(uint32_t distance) {
    const uint32_t v = distance - 1;
    if (v < 4) {
        return static_cast<int>(v);
    }
    if (v < 0x40000) {
        const int top = 31 - __builtin_clz(v);
        return 2 * top + static_cast<int>((v >> (top - 1)) & 1);
    }
    return std::min(47, 36 + static_cast<int>((v - 0x40000) >> 16));
}

uint32_t match_bonus(uint32_t distance) {
    return (distance >= kBonusDistance2 ? 1u : 0u) + (distance >= kBonusDistance3 ? 1u : 0u);
}

uint32_t old_bonus(uint32_t distance) {
    return (distance >= kBonusDistance1 ? 1u : 0u) + match_bonus(distance);
}

// ---- LZ state, as the decoder updates it ----

void push_distance(LzState* s, uint32_t distance) {
    s->recent[3] = s->recent[2];
    s->recent[2] = s->recent[1];
    s->recent[1] = s->recent[0];
    s->recent[0] = distance;
}

void apply_token(LzState* s, const Token& t) {
    switch (t.kind) {
        case kLiteral:
            break;
        case kRepeat:
            push_distance(s, s->last_distance);
            break;
        default:  // match, short match and old distance all become the previous match
            push_distance(s, t.distance);
            s->last_length = t.length;
            s->last_distance = t.distance;
            break;
    }
}

void count_token(LzFreqs* f, const Token& t) {
    switch (t.kind) {
        case kLiteral:
            ++f->main[t.value];
            break;
        case kRepeat:
            ++f->main[kSymbolRepeatMatch];
            break;
        case kShort:
            ++f->main[kSymbolShortMatch + kSlots.short_distance[t.distance - 1]];
            break;
        case kOld: {
            ++f->main[kSymbolRepeatMatch + t.value];
            ++f->rep[kSlots.length[t.length - old_bonus(t.distance) - 2]];
            break;
        }
        case kMatch: {
            ++f->main[kSymbolMatch + kSlots.length[t.length - match_bonus(t.distance) - 3]];
            ++f->dist[distance_slot(t.distance)];
            break;
        }
    }
}

// Extra bits a token carries besides its symbols.
uint32_t token_extra_bits(const Token& t) {
    switch (t.kind) {
        case kShort:
            return kShortDistanceBits[kSlots.short_distance[t.distance - 1]];
        case kOld:
            return kLengthBits[kSlots.length[t.length - old_bonus(t.distance) - 2]];
        case kMatch:
            return kLengthBits[kSlots.length[t.length - match_bonus(t.distance) - 3]] +
                   kDistanceBits[distance_slot(t.distance)];
        default:
            return 0;
    }
}

// ---- Prices ----

void finish_prices(LzPrices* p) {
    for (int v = 0; v < 256; ++v) {
        const int slot = kSlots.length[v];
        p->match_length[v] = p->main[kSymbolMatch + slot] + kLengthBits[slot] * kPriceScale;
        p->old_length[v] = p->rep[slot] + kLengthBits[slot] * kPriceScale;
    }
}

void default_prices(LzPrices* p);

// Prices of the code lengths in force. A symbol without a code is priced at the rough default
// plus two bits: still usable by the parse (the next tables will give it a code), but a block
// without matches does not make matches look prohibitive for the block after it.
void prices_from_lengths(LzPrices* p, const uint8_t* lengths) {
    LzPrices fallback;
    default_prices(&fallback);
    auto fill = [](uint32_t* out, const uint32_t* rough, const uint8_t* len, int count) {
        for (int i = 0; i < count; ++i) {
            out[i] = len[i] != 0 ? len[i] * kPriceScale : rough[i] + 2 * kPriceScale;
        }
    };
    fill(p->main, fallback.main, lengths, kMainCodes);
    fill(p->dist, fallback.dist, lengths + kMainCodes, kDistanceCodes);
    fill(p->rep, fallback.rep, lengths + kMainCodes + kDistanceCodes, kRepeatLengthCodes);
    finish_prices(p);
}

// Entropy estimates from symbol counts.
void prices_from_freqs(LzPrices* p, const LzFreqs& f) {
    auto fill = [](uint32_t* out, const uint32_t* freq, int count) {
        uint64_t total = 0;
        for (int i = 0; i < count; ++i) {
            total += freq[i];
        }
        const double log_total = std::log2(static_cast<double>(total + 1));
        for (int i = 0; i < count; ++i) {
            const double bits =
                freq[i] != 0 ? log_total - std::log2(static_cast<double>(freq[i])) : log_total + 2;
            out[i] = static_cast<uint32_t>(std::clamp(bits, 1.0, 17.0) * kPriceScale);
        }
    };
    fill(p->main, f.main, kMainCodes);
    fill(p->dist, f.dist, kDistanceCodes);
    fill(p->rep, f.rep, kRepeatLengthCodes);
    finish_prices(p);
}

// Rough prices for a stream with no statistics yet.
void default_prices(LzPrices* p) {
    for (int i = 0; i < kMainCodes; ++i) {
        p->main[i] = 9 * kPriceScale;
    }
    p->main[kSymbolRepeatMatch] = 8 * kPriceScale;
    for (int i = 257; i <= 260; ++i) {
        p->main[i] = 6 * kPriceScale;
    }
    for (int i = 0; i < 28; ++i) {
        p->main[kSymbolMatch + i] = (6 + i / 6) * kPriceScale;
        p->rep[i] = (3 + i / 6) * kPriceScale;
    }
    for (int i = 0; i < kDistanceCodes; ++i) {
        p->dist[i] = (4 + i / 12) * kPriceScale;
    }
    finish_prices(p);
}

uint32_t distance_price(const LzPrices& p, uint32_t distance) {
    const int slot = distance_slot(distance);
    return p.dist[slot] + kDistanceBits[slot] * kPriceScale;
}

uint32_t short_price(const LzPrices& p, uint32_t distance) {
    const int slot = kSlots.short_distance[distance - 1];
    return p.main[kSymbolShortMatch + slot] + kShortDistanceBits[slot] * kPriceScale;
}

// ---- Parsing ----

struct BlockContext {
    StreamEncoder* enc;
    size_t start;  // first byte of the block
    size_t end;
};

bool distance_usable(const StreamEncoder* enc, size_t position, uint32_t distance) {
    return distance != 0 && distance <= kMaxMatchDistance &&
           distance <= position - enc->finder.history_start;
}

uint32_t max_length_at(const BlockContext& b, size_t position) {
    return static_cast<uint32_t>(std::min<size_t>(b.end - position, kMaxMatchLength));
}

// Greedy or lazy parse, choosing at each position the candidate that saves the most bits
// against coding the same bytes as literals.
struct Choice {
    Token token;
    int64_t gain;
};

Choice best_choice(const BlockContext& b, size_t position, const LzState& state,
                   const MatchCandidate* cands, int cand_count, uint32_t short_distance,
                   const LzPrices& prices, const std::vector<uint32_t>& literal_sum) {
    const StreamEncoder* enc = b.enc;
    const uint8_t* data = enc->data;
    const size_t i = position - b.start;
    const uint32_t max_length = max_length_at(b, position);
    Choice best{{0, 1, kLiteral, data[position]}, 0};
    auto consider = [&](const Token& t, uint32_t price) {
        const int64_t gain = static_cast<int64_t>(literal_sum[i + t.length]) -
                             static_cast<int64_t>(literal_sum[i]) - static_cast<int64_t>(price);
        if (gain > best.gain) {
            best = {t, gain};
        }
    };
    if (max_length < 2) {
        return best;
    }
    for (int k = 0; k < 4; ++k) {
        const uint32_t d = state.recent[k];
        if (!distance_usable(enc, position, d)) {
            continue;
        }
        const uint32_t bonus = old_bonus(d);
        const uint32_t length =
            std::min(match_length(data, position - d, position, max_length), 257 + bonus);
        if (length >= 2 + bonus) {
            consider({d, static_cast<uint16_t>(length), kOld, static_cast<uint8_t>(k + 1)},
                     prices.main[257 + k] + prices.old_length[length - bonus - 2]);
        }
    }
    if (state.last_length >= 2 && state.last_length <= max_length &&
        distance_usable(enc, position, state.last_distance) &&
        match_length(data, position - state.last_distance, position, state.last_length) ==
            state.last_length) {
        consider({state.last_distance, static_cast<uint16_t>(state.last_length), kRepeat, 0},
                 prices.main[kSymbolRepeatMatch]);
    }
    if (short_distance != 0) {
        consider({short_distance, 2, kShort, 0}, short_price(prices, short_distance));
    }
    for (int c = 0; c < cand_count; ++c) {
        const uint32_t d = cands[c].distance;
        const uint32_t bonus = match_bonus(d);
        const uint32_t length = std::min(cands[c].length, 258 + bonus);
        if (length >= 3 + bonus) {
            consider({d, static_cast<uint16_t>(length), kMatch, 0},
                     prices.match_length[length - bonus - 3] + distance_price(prices, d));
        }
    }
    return best;
}

void literal_prefix_sums(const BlockContext& b, const LzPrices& prices,
                         std::vector<uint32_t>* sums) {
    const size_t n = b.end - b.start;
    sums->resize(n + 1);
    (*sums)[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        (*sums)[i + 1] = (*sums)[i] + prices.main[b.enc->data[b.start + i]];
    }
}

void parse_lazy(const BlockContext& b, LzState state, const LzPrices& prices,
                std::vector<Token>* tokens) {
    StreamEncoder* enc = b.enc;
    std::vector<uint32_t> literal_sum;
    literal_prefix_sums(b, prices, &literal_sum);
    MatchCandidate cur[kMaxMatchLength];
    MatchCandidate next[kMaxMatchLength];
    int cur_count = 0;
    int next_count = 0;
    uint32_t cur_short = 0;
    uint32_t next_short = 0;
    bool have_next = false;
    size_t p = b.start;
    while (p < b.end) {
        if (have_next) {
            std::copy(next, next + next_count, cur);
            cur_count = next_count;
            cur_short = next_short;
            have_next = false;
        } else {
            cur_count = match_finder_find(&enc->finder, p, max_length_at(b, p), cur, &cur_short);
        }
        const Choice c0 = best_choice(b, p, state, cur, cur_count, cur_short, prices, literal_sum);
        if (c0.token.kind == kLiteral) {
            tokens->push_back(c0.token);
            ++p;
            continue;
        }
        if (enc->level.lazy && c0.token.length < enc->level.nice_length && p + 1 < b.end) {
            next_count =
                match_finder_find(&enc->finder, p + 1, max_length_at(b, p + 1), next, &next_short);
            have_next = true;
            const Choice c1 =
                best_choice(b, p + 1, state, next, next_count, next_short, prices, literal_sum);
            if (c1.gain > c0.gain) {
                tokens->push_back({0, 1, kLiteral, enc->data[p]});
                ++p;
                continue;
            }
            have_next = false;
        }
        tokens->push_back(c0.token);
        apply_token(&state, c0.token);
        p += c0.token.length;
        match_finder_insert_until(&enc->finder, p);
    }
}

// Matches of every block position, found once and reused by every optimal pass.
struct MatchCache {
    std::vector<uint32_t> offset;  // per position, into cands; offset[n] is the end
    std::vector<MatchCandidate> cands;
    std::vector<uint32_t> short_distance;
};

void fill_match_cache(const BlockContext& b, MatchCache* cache) {
    StreamEncoder* enc = b.enc;
    const size_t n = b.end - b.start;
    cache->offset.assign(n + 1, 0);
    cache->cands.clear();
    cache->short_distance.assign(n, 0);
    MatchCandidate found[kMaxMatchLength];
    size_t skip_until = 0;
    for (size_t i = 0; i < n; ++i) {
        cache->offset[i] = static_cast<uint32_t>(cache->cands.size());
        const size_t p = b.start + i;
        if (i < skip_until) {
            continue;  // inside a long match: the parse jumps over these positions
        }
        uint32_t short_distance = 0;
        match_finder_insert_until(&enc->finder, p);
        const int count =
            match_finder_find(&enc->finder, p, max_length_at(b, p), found, &short_distance);
        cache->short_distance[i] = short_distance;
        cache->cands.insert(cache->cands.end(), found, found + count);
        if (count > 0 && found[count - 1].length >= enc->level.nice_length) {
            skip_until = i + found[count - 1].length;
        }
    }
    cache->offset[n] = static_cast<uint32_t>(cache->cands.size());
    match_finder_insert_until(&enc->finder, b.end);
}

struct ParseNodes {
    std::vector<uint32_t> cost;
    std::vector<uint32_t> from;
    std::vector<Token> token;
    std::vector<LzState> state;
};

// Shortest path through the block under the given prices: every position is reached by the
// cheapest known way, carrying the distance history of that way forward.
void parse_optimal(const BlockContext& b, const LzState& initial, const LzPrices& prices,
                   const MatchCache& cache, ParseNodes* nodes, std::vector<Token>* tokens) {
    const StreamEncoder* enc = b.enc;
    const uint8_t* data = enc->data;
    const size_t n = b.end - b.start;
    const uint32_t nice = enc->level.nice_length;
    nodes->cost.assign(n + 1, kInfinite);
    nodes->from.resize(n + 1);
    nodes->token.resize(n + 1);
    nodes->state.resize(n + 1);
    nodes->cost[0] = 0;
    nodes->state[0] = initial;
    uint32_t* cost = nodes->cost.data();
    auto relax = [&](size_t target, uint32_t c, const Token& t, size_t source) {
        if (c < cost[target]) {
            cost[target] = c;
            nodes->from[target] = static_cast<uint32_t>(source);
            nodes->token[target] = t;
        }
    };
    size_t skip_until = 0;
    for (size_t i = 0; i < n; ++i) {
        if (cost[i] == kInfinite || i < skip_until) {
            continue;
        }
        if (i > 0) {
            nodes->state[i] = nodes->state[nodes->from[i]];
            apply_token(&nodes->state[i], nodes->token[i]);
        }
        const LzState& st = nodes->state[i];
        const size_t p = b.start + i;
        const uint32_t base = cost[i];
        const uint32_t max_length = max_length_at(b, p);
        relax(i + 1, base + prices.main[data[p]], {0, 1, kLiteral, data[p]}, i);
        if (max_length < 2) {
            continue;
        }
        uint32_t longest = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t d = st.recent[k];
            if (!distance_usable(enc, p, d)) {
                continue;
            }
            bool seen = false;
            for (int j = 0; j < k; ++j) {
                seen |= st.recent[j] == d;
            }
            if (seen) {
                continue;
            }
            const uint32_t bonus = old_bonus(d);
            const uint32_t length = std::min(match_length(data, p - d, p, max_length), 257 + bonus);
            const uint32_t symbol = base + prices.main[257 + k];
            for (uint32_t l = 2 + bonus; l <= length; ++l) {
                relax(i + l, symbol + prices.old_length[l - bonus - 2],
                      {d, static_cast<uint16_t>(l), kOld, static_cast<uint8_t>(k + 1)}, i);
                longest = std::max(longest, l);
            }
        }
        if (st.last_length >= 2 && st.last_length <= max_length &&
            distance_usable(enc, p, st.last_distance) &&
            match_length(data, p - st.last_distance, p, st.last_length) == st.last_length) {
            relax(i + st.last_length, base + prices.main[kSymbolRepeatMatch],
                  {st.last_distance, static_cast<uint16_t>(st.last_length), kRepeat, 0}, i);
        }
        const uint32_t short_distance = cache.short_distance[i];
        if (short_distance != 0) {
            relax(i + 2, base + short_price(prices, short_distance), {short_distance, 2, kShort, 0},
                  i);
        }
        // Candidates come by increasing length. Each one offers the lengths the ones before it
        // could not code: a nearer candidate is cut at a shorter length than a farther one
        // (whose length bonus lets it code one or two bytes more), so what is covered is the
        // lengths actually offered, not the lengths found.
        uint32_t covered = 2;
        for (uint32_t c = cache.offset[i]; c < cache.offset[i + 1]; ++c) {
            const uint32_t d = cache.cands[c].distance;
            const uint32_t bonus = match_bonus(d);
            const uint32_t length = std::min(cache.cands[c].length, 258 + bonus);
            const uint32_t dist_cost = base + distance_price(prices, d);
            for (uint32_t l = std::max(covered + 1, 3 + bonus); l <= length; ++l) {
                relax(i + l, dist_cost + prices.match_length[l - bonus - 3],
                      {d, static_cast<uint16_t>(l), kMatch, 0}, i);
                covered = l;
            }
        }
        longest = std::max(longest, covered);
        // Positions inside the longest match offered are not parsed from: i + longest has been
        // reached from here, so the path goes on from there.
        if (longest >= nice) {
            skip_until = i + longest;
        }
    }
    if (cost[n] == kInfinite) {
        packer_fault("the parse did not reach the end of the block", b.end);
    }
    tokens->clear();
    for (size_t at = n; at > 0; at = nodes->from[at]) {
        tokens->push_back(nodes->token[at]);
    }
    std::reverse(tokens->begin(), tokens->end());
}

// Replays the tokens the way the decoder reads them (its distance history, its length rules)
// and requires them to rebuild exactly the block's bytes: the last line of defence against a
// parse that skipped, overran or misplaced anything.
void check_block_parse(const BlockContext& b, LzState state, const std::vector<Token>& tokens) {
    const StreamEncoder* enc = b.enc;
    const uint8_t* data = enc->data;
    size_t p = b.start;
    for (const Token& t : tokens) {
        if (t.length == 0 || t.length > b.end - p) {
            packer_fault("a token runs past the block or is empty", p);
        }
        if (t.kind == kLiteral) {
            if (t.length != 1 || t.value != data[p]) {
                packer_fault("a literal does not match its byte", p);
            }
            ++p;
            continue;
        }
        const uint32_t d = t.distance;
        if (!distance_usable(enc, p, d)) {
            packer_fault("a match reaches outside the history", p);
        }
        bool codable = true;
        switch (t.kind) {
            case kRepeat:
                codable = d == state.last_distance && t.length == state.last_length;
                break;
            case kOld:
                codable = t.value >= 1 && t.value <= 4 && d == state.recent[t.value - 1] &&
                          t.length >= 2 + old_bonus(d) && t.length <= 257 + old_bonus(d);
                break;
            case kShort:
                codable = t.length == 2 && d <= 256;
                break;
            case kMatch:
                codable = t.length >= 3 + match_bonus(d) && t.length <= 258 + match_bonus(d);
                break;
            default:
                codable = false;
                break;
        }
        if (!codable) {
            packer_fault("a match cannot be coded as the decoder reads it", p);
        }
        if (match_length(data, p - d, p, t.length) != t.length) {
            packer_fault("a match does not copy the bytes it stands for", p);
        }
        apply_token(&state, t);
        p += t.length;
    }
    if (p != b.end) {
        packer_fault("the parse does not cover the whole block", p);
    }
}

// ---- Code tables ----

struct RleSymbol {
    uint8_t symbol;
    uint8_t extra_bits;
    uint8_t extra;
};

// The cheapest run-length coding of the code lengths under the given bit-length prices
// (in whole bits): deltas against prev, 16 repeats of the previous length, 17/18 zero runs.
void plan_lengths(const uint8_t* lengths, const uint8_t* prev, int count, const uint32_t* price,
                  std::vector<RleSymbol>* out) {
    std::vector<uint32_t> cost(count + 1, kInfinite);
    std::vector<RleSymbol> step(count + 1);
    std::vector<int> from(count + 1);
    cost[0] = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t base = cost[i];
        auto relax = [&](int target, uint32_t c, RleSymbol s) {
            if (c < cost[target]) {
                cost[target] = c;
                step[target] = s;
                from[target] = i;
            }
        };
        const uint8_t delta = static_cast<uint8_t>((lengths[i] - prev[i]) & 15);
        relax(i + 1, base + price[delta], {delta, 0, 0});
        if (i > 0) {
            int run = 0;
            while (run < 6 && i + run < count && lengths[i + run] == lengths[i - 1]) {
                ++run;
            }
            for (int k = 3; k <= run; ++k) {
                relax(i + k, base + price[16] + 2, {16, 2, static_cast<uint8_t>(k - 3)});
            }
        }
        int zeros = 0;
        while (zeros < 138 && i + zeros < count && lengths[i + zeros] == 0) {
            ++zeros;
        }
        for (int k = 3; k <= std::min(zeros, 10); ++k) {
            relax(i + k, base + price[17] + 3, {17, 3, static_cast<uint8_t>(k - 3)});
        }
        for (int k = 11; k <= zeros; ++k) {
            relax(i + k, base + price[18] + 7, {18, 7, static_cast<uint8_t>(k - 11)});
        }
    }
    out->clear();
    for (int at = count; at > 0; at = from[at]) {
        out->push_back(step[at]);
    }
    std::reverse(out->begin(), out->end());
}

struct TableBlock {
    bool keep;
    std::vector<RleSymbol> symbols;
    uint8_t bit_lengths[kBitLengthCodes];
    uint32_t bits;  // the whole table block
};

void plan_with_prev(const uint8_t* lengths, const uint8_t* prev, int count, int header_bits,
                    TableBlock* block) {
    uint32_t price[kBitLengthCodes];
    std::fill(price, price + kBitLengthCodes, 4u);
    for (int round = 0; round < 3; ++round) {
        plan_lengths(lengths, prev, count, price, &block->symbols);
        uint32_t freq[kBitLengthCodes] = {};
        for (const RleSymbol& s : block->symbols) {
            ++freq[s.symbol];
        }
        build_code_lengths(freq, kBitLengthCodes, kMaxCodeLength, block->bit_lengths);
        for (int s = 0; s < kBitLengthCodes; ++s) {
            price[s] = block->bit_lengths[s] != 0 ? block->bit_lengths[s] : kMaxCodeLength + 1;
        }
    }
    uint32_t bits = header_bits + 4 * kBitLengthCodes;
    for (const RleSymbol& s : block->symbols) {
        bits += block->bit_lengths[s.symbol] + s.extra_bits;
    }
    block->bits = bits;
}

// Plans a table block of count lengths, with the keep-lengths bit when that is cheaper and the
// decoder's previous lengths are certain.
TableBlock plan_table_block(const TableState& tables, bool audio, const uint8_t* lengths,
                            int count) {
    const int header_bits = audio ? 4 : 2;
    static const uint8_t kZeros[kPrevLengthCount] = {};
    TableBlock fresh;
    fresh.keep = false;
    plan_with_prev(lengths, kZeros, count, header_bits, &fresh);
    if (count <= tables.defined) {
        TableBlock kept;
        kept.keep = true;
        plan_with_prev(lengths, tables.lengths, count, header_bits, &kept);
        if (kept.bits < fresh.bits) {
            return kept;
        }
    }
    return fresh;
}

void refresh_codes(TableState* t) {
    if (t->audio) {
        for (int c = 0; c < t->channels; ++c) {
            make_canonical_codes(t->lengths + c * kAudioCodes, kAudioCodes,
                                 t->codes + c * kAudioCodes);
        }
    } else {
        make_canonical_codes(t->lengths, kMainCodes, t->codes);
        make_canonical_codes(t->lengths + kMainCodes, kDistanceCodes, t->codes + kMainCodes);
        make_canonical_codes(t->lengths + kMainCodes + kDistanceCodes, kRepeatLengthCodes,
                             t->codes + kMainCodes + kDistanceCodes);
    }
}

void write_table_block(BitWriter* w, TableState* t, bool audio, int channels,
                       const uint8_t* lengths, int count, const TableBlock& block) {
    w->put(audio ? 1 : 0, 1);
    w->put(block.keep ? 1 : 0, 1);
    if (audio) {
        w->put(static_cast<uint32_t>(channels - 1), 2);
    }
    for (int s = 0; s < kBitLengthCodes; ++s) {
        w->put(block.bit_lengths[s], 4);
    }
    uint16_t codes[kBitLengthCodes];
    make_canonical_codes(block.bit_lengths, kBitLengthCodes, codes);
    for (const RleSymbol& s : block.symbols) {
        w->put(codes[s.symbol], block.bit_lengths[s.symbol]);
        w->put(s.extra, s.extra_bits);
    }
    // The decoder's view afterwards.
    if (!block.keep) {
        std::fill(t->lengths, t->lengths + kPrevLengthCount, uint8_t{0});
    }
    std::copy(lengths, lengths + count, t->lengths);
    t->defined = count;
    t->loaded = true;
    t->audio = audio;
    if (audio) {
        t->channels = channels;
        if (t->current_channel >= channels) {
            t->current_channel = 0;
        }
    }
    refresh_codes(t);
}

// ---- Symbol output ----

void put_symbol(BitWriter* w, const TableState& t, int index) {
    if (t.lengths[index] == 0) {
        packer_fault("a symbol without a code in the tables in force", 0);
    }
    w->put(t.codes[index], t.lengths[index]);
}

void write_token(BitWriter* w, const TableState& t, const Token& tok) {
    constexpr int kDist = kMainCodes;
    constexpr int kRep = kMainCodes + kDistanceCodes;
    switch (tok.kind) {
        case kLiteral:
            put_symbol(w, t, tok.value);
            break;
        case kRepeat:
            put_symbol(w, t, kSymbolRepeatMatch);
            break;
        case kShort: {
            const uint32_t v = tok.distance - 1;
            const int slot = kSlots.short_distance[v];
            put_symbol(w, t, kSymbolShortMatch + slot);
            w->put(v - kShortDistanceBase[slot], kShortDistanceBits[slot]);
            break;
        }
        case kOld: {
            put_symbol(w, t, kSymbolRepeatMatch + tok.value);
            const uint32_t v = tok.length - old_bonus(tok.distance) - 2;
            const int slot = kSlots.length[v];
            put_symbol(w, t, kRep + slot);
            w->put(v - kLengthBase[slot], kLengthBits[slot]);
            break;
        }
        case kMatch: {
            const uint32_t v = tok.length - match_bonus(tok.distance) - 3;
            const int slot = kSlots.length[v];
            put_symbol(w, t, kSymbolMatch + slot);
            w->put(v - kLengthBase[slot], kLengthBits[slot]);
            const int dslot = distance_slot(tok.distance);
            put_symbol(w, t, kDist + dslot);
            w->put(tok.distance - 1 - kDistanceBase[dslot], kDistanceBits[dslot]);
            break;
        }
    }
}

// The code that announces a new table block in the tables in force.
int table_switch_index(const TableState& t) {
    return t.audio ? t.current_channel * kAudioCodes + kAudioSymbolNewTables : kSymbolNewTables;
}

// ---- Block planning ----

uint64_t lz_data_bits(const LzFreqs& f, const uint8_t* lengths, uint64_t extra_bits,
                      bool* all_coded) {
    uint64_t bits = extra_bits;
    *all_coded = true;
    auto add = [&](const uint32_t* freq, const uint8_t* len, int count) {
        for (int i = 0; i < count; ++i) {
            if (freq[i] != 0) {
                if (len[i] == 0) {
                    *all_coded = false;
                }
                bits += uint64_t{freq[i]} * len[i];
            }
        }
    };
    add(f.main, lengths, kMainCodes);
    add(f.dist, lengths + kMainCodes, kDistanceCodes);
    add(f.rep, lengths + kMainCodes + kDistanceCodes, kRepeatLengthCodes);
    return bits;
}

void lz_lengths_from_freqs(const LzFreqs& f, uint8_t* lengths) {
    uint32_t main[kMainCodes];
    std::copy(f.main, f.main + kMainCodes, main);
    main[kSymbolNewTables] += 1;  // always codable, so the next block can be announced
    build_code_lengths(main, kMainCodes, kMaxCodeLength, lengths);
    build_code_lengths(f.dist, kDistanceCodes, kMaxCodeLength, lengths + kMainCodes);
    build_code_lengths(f.rep, kRepeatLengthCodes, kMaxCodeLength,
                       lengths + kMainCodes + kDistanceCodes);
}

void tally(const std::vector<Token>& tokens, LzFreqs* f, uint64_t* extra_bits) {
    std::memset(f, 0, sizeof(*f));
    *extra_bits = 0;
    for (const Token& t : tokens) {
        count_token(f, t);
        *extra_bits += token_extra_bits(t);
    }
}

struct Plan {
    bool audio;
    bool new_tables;
    int channels;
    uint64_t bits;
    uint8_t lengths[kPrevLengthCount];
    TableBlock table;
};

// Multimedia candidate: runs the predictor forward over the block for a channel count.
struct AudioTrial {
    AudioState state;
    int current_channel;
    std::vector<uint8_t> symbols;
    uint32_t freq[kMaxChannels][kAudioCodes];
};

void run_audio(const StreamEncoder* enc, const BlockContext& b, int channels, int first_channel,
               AudioTrial* trial) {
    trial->state = enc->audio;
    std::memset(trial->freq, 0, sizeof(trial->freq));
    const size_t n = b.end - b.start;
    trial->symbols.resize(n);
    int ch = first_channel;
    for (size_t i = 0; i < n; ++i) {
        AudioChannel* channel = &trial->state.channels[ch];
        const uint8_t predicted = audio_predict(channel, trial->state.cross_delta);
        const uint8_t symbol = audio_symbol_for(predicted, enc->data[b.start + i]);
        audio_update(channel, &trial->state.cross_delta, predicted, symbol);
        trial->symbols[i] = symbol;
        ++trial->freq[ch][symbol];
        if (++ch == channels) {
            ch = 0;
        }
    }
    trial->current_channel = ch;
}

uint64_t audio_data_bits(const AudioTrial& trial, int channels, const uint8_t* lengths,
                         bool* all_coded) {
    uint64_t bits = 0;
    *all_coded = true;
    for (int c = 0; c < channels; ++c) {
        for (int s = 0; s < 256; ++s) {
            const uint32_t f = trial.freq[c][s];
            if (f != 0) {
                const uint8_t len = lengths[c * kAudioCodes + s];
                *all_coded &= len != 0;
                bits += uint64_t{f} * len;
            }
        }
    }
    return bits;
}

void encode_block(StreamEncoder* enc, BitWriter* w, const BlockContext& b) {
    TableState& tables = enc->tables;
    const uint64_t switch_bits = tables.loaded ? tables.lengths[table_switch_index(tables)] : 0;

    // LZ candidate.
    std::vector<Token> tokens;
    LzPrices prices;
    if (tables.loaded && !tables.audio) {
        prices_from_lengths(&prices, tables.lengths);
    } else {
        default_prices(&prices);
    }
    LzFreqs freqs;
    uint64_t extra_bits = 0;
    if (enc->level.optimal) {
        MatchCache cache;
        fill_match_cache(b, &cache);
        ParseNodes nodes;
        if (!(tables.loaded && !tables.audio)) {
            // No statistics yet: a first pass with rough prices supplies them.
            parse_optimal(b, enc->lz, prices, cache, &nodes, &tokens);
            tally(tokens, &freqs, &extra_bits);
            prices_from_freqs(&prices, freqs);
        }
        for (int pass = 0; pass < enc->level.passes; ++pass) {
            parse_optimal(b, enc->lz, prices, cache, &nodes, &tokens);
            tally(tokens, &freqs, &extra_bits);
            uint8_t lengths[kLzLengthCount];
            lz_lengths_from_freqs(freqs, lengths);
            prices_from_lengths(&prices, lengths);
        }
    } else {
        parse_lazy(b, enc->lz, prices, &tokens);
        tally(tokens, &freqs, &extra_bits);
    }
    check_block_parse(b, enc->lz, tokens);

    Plan best;
    best.audio = false;
    best.new_tables = true;
    best.channels = 1;
    lz_lengths_from_freqs(freqs, best.lengths);
    {
        bool all_coded = false;
        best.table = plan_table_block(tables, false, best.lengths, kLzLengthCount);
        best.bits = switch_bits + best.table.bits +
                    lz_data_bits(freqs, best.lengths, extra_bits, &all_coded);
    }
    if (tables.loaded && !tables.audio) {
        bool all_coded = false;
        const uint64_t bits = lz_data_bits(freqs, tables.lengths, extra_bits, &all_coded);
        if (all_coded && bits <= best.bits) {
            best.new_tables = false;
            best.bits = bits;
        }
    }

    // Multimedia candidates.
    AudioTrial trials[kMaxChannels];
    int audio_choice = -1;
    if (enc->allow_audio) {
        for (int channels = 1; channels <= kMaxChannels; ++channels) {
            AudioTrial& trial = trials[channels - 1];
            const bool same_tables = tables.loaded && tables.audio && tables.channels == channels;
            // New tables move a channel beyond the count back to 0; with the same count the
            // rotation goes on where it stands, so one trial serves both choices.
            const int first = tables.current_channel < channels ? tables.current_channel : 0;
            run_audio(enc, b, channels, first, &trial);
            if (same_tables) {
                bool all_coded = false;
                const uint64_t bits = audio_data_bits(trial, channels, tables.lengths, &all_coded);
                if (all_coded && bits < best.bits) {
                    best.audio = true;
                    best.new_tables = false;
                    best.channels = channels;
                    best.bits = bits;
                    audio_choice = channels - 1;
                }
            }
            Plan plan;
            plan.audio = true;
            plan.new_tables = true;
            plan.channels = channels;
            for (int c = 0; c < channels; ++c) {
                uint32_t freq[kAudioCodes];
                std::copy(trial.freq[c], trial.freq[c] + kAudioCodes, freq);
                freq[kAudioSymbolNewTables] += 1;
                build_code_lengths(freq, kAudioCodes, kMaxCodeLength,
                                   plan.lengths + c * kAudioCodes);
            }
            bool all_coded = false;
            plan.table = plan_table_block(tables, true, plan.lengths, channels * kAudioCodes);
            plan.bits = switch_bits + plan.table.bits +
                        audio_data_bits(trial, channels, plan.lengths, &all_coded);
            if (plan.bits < best.bits) {
                best = plan;
                audio_choice = channels - 1;
            }
        }
    }

    // Output.
    EncoderStats& stats = enc->stats;
    if (best.new_tables) {
        if (tables.loaded) {
            put_symbol(w, tables, table_switch_index(tables));
        }
        const int count = best.audio ? best.channels * kAudioCodes : kLzLengthCount;
        write_table_block(w, &tables, best.audio, best.channels, best.lengths, count, best.table);
        ++(best.audio ? stats.audio_tables[best.channels - 1] : stats.lz_tables);
        stats.kept_length_tables += best.table.keep ? 1 : 0;
    } else {
        ++stats.reused_tables;
    }
    if (best.audio) {
        const AudioTrial& trial = trials[audio_choice];
        int ch = tables.current_channel;
        for (uint8_t symbol : trial.symbols) {
            put_symbol(w, tables, ch * kAudioCodes + symbol);
            if (++ch == tables.channels) {
                ch = 0;
            }
        }
        tables.current_channel = trial.current_channel;
        enc->audio = trial.state;
        stats.audio_bytes += trial.symbols.size();
    } else {
        for (const Token& t : tokens) {
            write_token(w, tables, t);
            apply_token(&enc->lz, t);
            switch (t.kind) {
                case kLiteral:
                    ++stats.literals;
                    break;
                case kMatch:
                    ++stats.matches;
                    break;
                case kShort:
                    ++stats.short_matches;
                    break;
                case kOld:
                    ++stats.old_distances[t.value - 1];
                    break;
                default:
                    ++stats.repeats;
                    break;
            }
        }
    }
}

// One symbol other than the table code, for the decoder's look-ahead at the end of an entry.
void write_harmless_symbol(BitWriter* w, const TableState& t) {
    const int base = t.audio ? t.current_channel * kAudioCodes : 0;
    const int count = t.audio ? kAudioCodes : kMainCodes;
    const int table_code = table_switch_index(t);
    int pick = -1;
    for (int i = base; i < base + count; ++i) {
        if (i != table_code && t.lengths[i] != 0 && (pick < 0 || t.lengths[i] < t.lengths[pick])) {
            pick = i;
        }
    }
    if (pick >= 0) {
        put_symbol(w, t, pick);
    }
}

}  // namespace

EncoderLevel encoder_level(int method) {
    // -m1 and -m2 parse greedily or lazily over hash chains; -m3 to -m5 find the cheapest parse
    // under the block's prices over binary trees, searching deeper and re-pricing more as the
    // method rises.
    // method, optimal, lazy, tree, chain, nice, passes, block size
    switch (method) {
        case 1:
            return {1, false, false, false, 4, 32, 0, 1 << 17};
        case 2:
            return {2, false, true, false, 32, 128, 0, 1 << 17};
        case 3:
            return {3, true, false, true, 16, 64, 1, 1 << 17};
        case 4:
            return {4, true, false, true, 32, 128, 1, 1 << 17};
        default:
            return {5, true, false, true, 64, 258, 2, 1 << 17};
    }
}

void stream_encoder_init(StreamEncoder* enc, const uint8_t* data, size_t size, int method,
                         bool allow_audio) {
    enc->data = data;
    enc->size = size;
    enc->level = encoder_level(method);
    enc->allow_audio = allow_audio;
    std::memset(&enc->stats, 0, sizeof(enc->stats));
    enc->block_done = nullptr;
    enc->block_user = nullptr;
    match_finder_init(&enc->finder, data, size, enc->level.tree, enc->level.max_chain,
                      enc->level.nice_length);
    std::memset(&enc->lz, 0, sizeof(enc->lz));
    std::memset(&enc->audio, 0, sizeof(enc->audio));
    std::memset(&enc->tables, 0, sizeof(enc->tables));
}

std::vector<uint8_t> stream_encode_entry(StreamEncoder* enc, size_t start, size_t end,
                                         bool continues_solid, bool for_cipher) {
    if (!continues_solid) {
        // The decoder resets everything: zero distances, predictors and previous lengths.
        std::memset(&enc->lz, 0, sizeof(enc->lz));
        std::memset(&enc->audio, 0, sizeof(enc->audio));
        std::memset(&enc->tables, 0, sizeof(enc->tables));
        enc->tables.channels = 1;
        enc->tables.defined = kPrevLengthCount;
        match_finder_restart(&enc->finder, start);
    }
    BitWriter w;
    for (size_t b = start; b < end; b += enc->level.block_size) {
        const BlockContext block{enc, b, std::min<size_t>(end, b + enc->level.block_size)};
        encode_block(enc, &w, block);
        if (enc->block_done != nullptr) {
            enc->block_done(enc->block_user, block.end - block.start);
        }
    }
    if (for_cipher) {
        write_harmless_symbol(&w, enc->tables);
    }
    w.flush();
    return std::move(w.bytes);
}
