// The parsers of the RAR 2.0 stream; see lz_parse.h.
#include "tools/datpack/lz_parse.h"

#include <algorithm>
#include <cstring>

#include "tools/datpack/match_finder.h"

namespace {

// Distance 0 must be refused because it would compare a byte with itself and match anything. The
// position must not lie before history_start, or the subtraction wraps. With history_start 1000
// and position 1010, distance 10 is usable and 11 is not.
bool distance_usable(const StreamEncoder* enc, size_t position, uint32_t distance) {
    return distance != 0 && distance <= kMaxMatchDistance &&
           distance <= position - enc->finder.history_start;
}

// Capping at the block's end keeps every token inside its block. The minimum is taken as size_t,
// before narrowing.
uint32_t max_length_at(const BlockContext& b, size_t position) {
    return static_cast<uint32_t>(std::min<size_t>(b.end - position, kMaxMatchLength));
}

// Greedy or lazy parse, choosing at each position the candidate that saves the most bits
// against coding the same bytes as literals.
struct Choice {
    Token token;
    // In price units, sixteenths of a bit. Signed, because a match can cost more than the literals
    // it replaces.
    int64_t gain;
};

// The literal is the baseline with gain 0, and a later candidate must be strictly better, so a tie
// keeps the one considered first. Three literals at 8 bits cost 384 units; a match of 3 bytes
// priced at 20 bits costs 320 and gains 64.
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
    // Every token but a literal produces at least 2 bytes.
    if (max_length < 2) {
        return best;
    }
    for (int k = 0; k < 4; ++k) {
        const uint32_t d = state.recent[k];
        if (!distance_usable(enc, position, d)) {
            continue;
        }
        // The bonus is length the decoder adds by itself for far distances, so it shifts the
        // codable range. With bonus 1 an old distance can code 3 to 258 bytes, and length - bonus
        // - 2 stays within the 256 entries of old_length.
        const uint32_t bonus = old_bonus(d);
        const uint32_t length =
            std::min(match_length(data, position - d, position, max_length), 257 + bonus);
        if (length >= 2 + bonus) {
            consider({d, static_cast<uint16_t>(length), kOld, static_cast<uint8_t>(k + 1)},
                     prices.main[257 + k] + prices.old_length[length - bonus - 2]);
        }
    }
    // A repeat carries no length of its own, so the whole previous length must match here; a
    // shorter match is of no use.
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

// The difference of two sums is the price of the bytes between them as literals: prices 128 and
// 144 give sums 0, 128, 272, so the second byte alone costs 272 - 128.
void literal_prefix_sums(const BlockContext& b, const LzPrices& prices,
                         std::vector<uint32_t>* sums) {
    const size_t n = b.end - b.start;
    sums->resize(n + 1);
    (*sums)[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        (*sums)[i + 1] = (*sums)[i] + prices.main[b.enc->data[b.start + i]];
    }
}

}  // namespace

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
        // The look-ahead of the previous step already searched this position. Its result is copied
        // out because next is overwritten by this step's own look-ahead.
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
            // The state needs no update for p + 1, since the literal that would stand at p leaves
            // it unchanged.
            const Choice c1 =
                best_choice(b, p + 1, state, next, next_count, next_short, prices, literal_sum);
            // The literal at p gains 0, so the two gains compare directly: 80 at p + 1 beats 64 at
            // p. The match at p + 1 may in turn be put off for one at p + 2.
            if (c1.gain > c0.gain) {
                tokens->push_back({0, 1, kLiteral, enc->data[p]});
                ++p;
                continue;
            }
            // The chosen match covers at least 2 bytes, so p moves past the position these
            // candidates belong to.
            have_next = false;
        }
        tokens->push_back(c0.token);
        apply_token(&state, c0.token);
        p += c0.token.length;
        match_finder_insert_until(&enc->finder, p);
    }
}

// Nothing here depends on prices or on the distance history, which is why one cache serves several
// passes. It does move the encoder's finder on to the end of the block, so it runs once per block,
// in stream order.
void fill_match_cache(const BlockContext& b, MatchCache* cache) {
    StreamEncoder* enc = b.enc;
    const size_t n = b.end - b.start;
    cache->offset.assign(n + 1, 0);
    cache->cands.clear();
    cache->short_distance.assign(n, 0);
    MatchCandidate found[kMaxMatchLength];
    size_t skip_until = 0;
    for (size_t i = 0; i < n; ++i) {
        // Skipped positions get an offset too, which makes their range empty. If position 5 starts
        // at 10 and finds 3 candidates, offset[6] is 13, and a skipped position 6 leaves offset[7]
        // at 13 as well.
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
        // The last candidate is the longest. With nice_length 128, a match of 200 at i = 100 stops
        // the searches until 300.
        if (count > 0 && found[count - 1].length >= enc->level.nice_length) {
            skip_until = i + found[count - 1].length;
        }
    }
    cache->offset[n] = static_cast<uint32_t>(cache->cands.size());
    // Also enters the positions a skip at the block's end passed over, so that the next block can
    // match against them.
    match_finder_insert_until(&enc->finder, b.end);
}

// Works forward: each token leads to a later position, so the cost of i is final when the loop
// gets there. One state is kept per position, that of the cheapest way, so a dearer way with a
// more useful distance history is lost and the result is cheapest only among the ways kept.
void parse_optimal(const BlockContext& b, const LzState& initial, const LzPrices& prices,
                   const MatchCache& cache, ParseNodes* nodes, std::vector<Token>* tokens) {
    const StreamEncoder* enc = b.enc;
    const uint8_t* data = enc->data;
    const size_t n = b.end - b.start;
    const uint32_t nice = enc->level.nice_length;
    nodes->cost.assign(n + 1, kInfinite);
    // These three are not cleared between passes; an entry means something only where cost is not
    // kInfinite.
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
        // Going on from an unreached position would wrap kInfinite + price round to a small cost.
        if (cost[i] == kInfinite || i < skip_until) {
            continue;
        }
        if (i > 0) {
            // The source position was visited earlier, so its state is already complete. Building
            // the state here, not in relax, does it once per visited position instead of once per
            // improvement.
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
                // The history can hold a distance twice, as apply_token pushes without looking for
                // duplicates. For 40, 7, 40, 12 the third slot would only offer the same lengths
                // again.
                seen |= st.recent[j] == d;
            }
            if (seen) {
                continue;
            }
            const uint32_t bonus = old_bonus(d);
            const uint32_t length = std::min(match_length(data, p - d, p, max_length), 257 + bonus);
            const uint32_t symbol = base + prices.main[257 + k];
            // Shorter lengths are offered too, since ending a match early may let a cheaper token
            // start there.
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
            // A first candidate with bonus 0 and length 5 offers 3, 4 and 5; a second with bonus 1
            // and length 9 then offers 6 to 9.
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
    // Each from lies before its position, so the walk ends at 0. It yields the tokens last to
    // first.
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
        // p never passes b.end, so the subtraction cannot wrap.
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
                // The range of t.value is tested first because it indexes recent.
                codable = t.value >= 1 && t.value <= 4 && d == state.recent[t.value - 1] &&
                          t.length >= 2 + old_bonus(d) && t.length <= 257 + old_bonus(d);
                break;
            case kShort:
                // Distance 0 was refused above, so distance - 1 fits the 256-entry slot table.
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
        // Source and target may overlap: with d = 1 the copy repeats one byte. Comparing within
        // the input is still right, because the bytes before p have already been shown to be
        // rebuilt.
        if (match_length(data, p - d, p, t.length) != t.length) {
            packer_fault("a match does not copy the bytes it stands for", p);
        }
        // Only after the checks, which need the history as it stood before this token.
        apply_token(&state, t);
        p += t.length;
    }
    if (p != b.end) {
        packer_fault("the parse does not cover the whole block", p);
    }
}
