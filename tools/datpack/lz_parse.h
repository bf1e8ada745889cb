// The parsers: how a block's bytes become LZ tokens. Greedy or lazy over hash chains (-m1, -m2);
// a price-driven shortest path over the matches of every position (-m3 to -m5); and the replay
// of a parse against the decoder's rules before any of it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/datpack/lz_tokens.h"
#include "tools/datpack/stream_encoder.h"

struct BlockContext {
    StreamEncoder* enc;
    size_t start;  // first byte of the block
    size_t end;
};

// Greedy or lazy parse, choosing at each position the candidate that saves the most bits
// against coding the same bytes as literals.
void parse_lazy(const BlockContext& b, LzState state, const LzPrices& prices,
                std::vector<Token>* tokens);

// Matches of every block position, found once and reused by every optimal pass.
struct MatchCache {
    std::vector<uint32_t> offset;  // per position, into cands; offset[n] is the end
    std::vector<MatchCandidate> cands;
    std::vector<uint32_t> short_distance;
};

void fill_match_cache(const BlockContext& b, MatchCache* cache);

struct ParseNodes {
    std::vector<uint32_t> cost;
    std::vector<uint32_t> from;
    std::vector<Token> token;
    std::vector<LzState> state;
};

// Shortest path through the block under the given prices: every position is reached by the
// cheapest known way, carrying the distance history of that way forward.
void parse_optimal(const BlockContext& b, const LzState& initial, const LzPrices& prices,
                   const MatchCache& cache, ParseNodes* nodes, std::vector<Token>* tokens);

// Replays the tokens the way the decoder reads them (its distance history, its length rules)
// and requires them to rebuild exactly the block's bytes: the last line of defence against a
// parse that skipped, overran or misplaced anything.
void check_block_parse(const BlockContext& b, LzState state, const std::vector<Token>& tokens);
