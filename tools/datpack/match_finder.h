// Match finders over the 1 MB window of a RAR 2.0 stream: hash chains for the fast methods, binary
// trees (deep searches at a bounded cost) for the best ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The farthest a match may reach back: one byte less than the window, so the source byte is
// always still there however the decoder lays its window out.
inline constexpr uint32_t kMaxMatchDistance = 0xFFFFF;
// Longest match the format can express (258 coded plus the two length bonuses).
inline constexpr uint32_t kMaxMatchLength = 260;

struct MatchCandidate {
    uint32_t length;
    uint32_t distance;
};

struct MatchFinder {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t history_start = 0;    // no match reaches before this position
    size_t inserted = 0;         // positions below this are in the chains
    bool tree = false;           // binary trees instead of hash chains
    int max_chain = 32;          // chain steps, or tree nodes visited, per position
    uint32_t nice_length = 128;  // a match this long ends the search
    uint32_t chain_mask = 0;     // position -> chain slot
    // Positions are stored plus one, 0 meaning empty.
    std::vector<uint32_t> head3;
    std::vector<uint32_t> chain;  // hash chains: one link per position; trees: two per position
    std::vector<uint32_t> head2;
};

void match_finder_init(MatchFinder* finder, const uint8_t* data, size_t size, bool tree,
                       int max_chain, uint32_t nice_length);

// Starts a new history at position (a non-solid entry): older positions are never offered.
void match_finder_restart(MatchFinder* finder, size_t position);

// Puts every position below end into the chains.
void match_finder_insert_until(MatchFinder* finder, size_t end);

// Matches at position (which must be the next one to insert; it is inserted), no longer than
// max_length: strictly increasing lengths, each at the nearest distance found for it. Returns the
// count written to out (room for kMaxMatchLength entries). short_distance receives the nearest
// distance of a 2-byte match (0 when none within 256).
int match_finder_find(MatchFinder* finder, size_t position, uint32_t max_length,
                      MatchCandidate* out, uint32_t* short_distance);

// Length of the common run of data[a...] and data[b...], at most max_length.
inline uint32_t match_length(const uint8_t* data, size_t a, size_t b, uint32_t max_length) {
    uint32_t length = 0;
    while (length < max_length && data[a + length] == data[b + length]) {
        ++length;
    }
    return length;
}
