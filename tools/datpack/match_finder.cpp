#include "tools/datpack/match_finder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kHash3Bits = 17;
constexpr uint32_t kChainSize = 0x100000;

uint32_t hash3(const uint8_t* p) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (v * 2654435761u) >> (32 - kHash3Bits);
}

uint32_t hash2(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

// Compares eight bytes at a time while both runs have them.
uint32_t fast_match_length(const uint8_t* a, const uint8_t* b, uint32_t max_length) {
    uint32_t length = 0;
    while (length + 8 <= max_length) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            return length + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
        }
        length += 8;
    }
    while (length < max_length && a[length] == b[length]) {
        ++length;
    }
    return length;
}

size_t oldest_position(const MatchFinder* f, size_t position) {
    return std::max(f->history_start,
                    position > kMaxMatchDistance ? position - kMaxMatchDistance : size_t{0});
}

// Binary tree step: position becomes the root of its hash bucket's tree, the older nodes on the
// search path are split into its smaller and larger subtrees. Every child is older than its
// parent, so the walk may stop at the first node beyond the window or before the history start.
// Matches found on the way go to out (when given) with strictly increasing lengths.
int tree_insert(MatchFinder* f, size_t position, MatchCandidate* out) {
    const uint8_t* cur = f->data + position;
    const uint32_t limit =
        static_cast<uint32_t>(std::min<size_t>(kMaxMatchLength, f->size - position));
    uint32_t& head = f->head3[hash3(cur)];
    uint32_t stored = head;
    head = static_cast<uint32_t>(position + 1);
    uint32_t* smaller = &f->chain[2 * (position & f->chain_mask)];
    uint32_t* larger = smaller + 1;
    uint32_t smaller_length = 0;
    uint32_t larger_length = 0;
    uint32_t best = 2;
    int count = 0;
    int steps = f->max_chain;
    const size_t oldest = oldest_position(f, position);
    while (true) {
        if (stored == 0 || stored - 1 < oldest || steps-- <= 0) {
            *smaller = 0;
            *larger = 0;
            return count;
        }
        const size_t candidate = stored - 1;
        const uint8_t* prev = f->data + candidate;
        uint32_t* pair = &f->chain[2 * (candidate & f->chain_mask)];
        uint32_t length = std::min(smaller_length, larger_length);
        length += fast_match_length(prev + length, cur + length, limit - length);
        if (length > best) {
            best = length;
            if (out != nullptr) {
                out[count++] = {length, static_cast<uint32_t>(position - candidate)};
            }
        }
        if (length == limit) {
            // Equal as far as we look: the candidate's subtrees become ours and it leaves.
            *smaller = pair[0];
            *larger = pair[1];
            return count;
        }
        if (prev[length] < cur[length]) {
            *smaller = stored;
            smaller = pair + 1;
            stored = *smaller;
            smaller_length = length;
        } else {
            *larger = stored;
            larger = pair;
            stored = *larger;
            larger_length = length;
        }
    }
}

void insert_one(MatchFinder* f, size_t position) {
    const uint8_t* p = f->data + position;
    const uint32_t stored = static_cast<uint32_t>(position + 1);
    if (f->tree) {
        if (position + 3 <= f->size) {
            tree_insert(f, position, nullptr);
        }
    } else if (position + 3 <= f->size) {
        uint32_t& head = f->head3[hash3(p)];
        f->chain[position & f->chain_mask] = head;
        head = stored;
    }
    if (position + 2 <= f->size) {
        f->head2[hash2(p)] = stored;
    }
}

}  // namespace

void match_finder_init(MatchFinder* f, const uint8_t* data, size_t size, bool tree, int max_chain,
                       uint32_t nice_length) {
    f->tree = tree;
    f->data = data;
    f->size = size;
    f->history_start = 0;
    f->inserted = 0;
    f->max_chain = max_chain;
    f->nice_length = nice_length;
    f->head3.assign(size_t{1} << kHash3Bits, 0);
    // One link (two in a tree) per position of the window, or of the input when it is smaller:
    // positions below the size then never share a slot, and a small input is not charged for
    // clearing 8 MB.
    uint32_t chain_size = 1;
    while (chain_size < kChainSize && chain_size < size) {
        chain_size <<= 1;
    }
    f->chain_mask = chain_size - 1;
    f->chain.assign(tree ? 2 * size_t{chain_size} : chain_size, 0);
    f->head2.assign(65536, 0);
}

void match_finder_restart(MatchFinder* f, size_t position) {
    f->history_start = position;
    f->inserted = std::max(f->inserted, position);
}

void match_finder_insert_until(MatchFinder* f, size_t end) {
    end = std::min(end, f->size);
    for (size_t p = f->inserted; p < end; ++p) {
        insert_one(f, p);
    }
    f->inserted = std::max(f->inserted, end);
}

int match_finder_find(MatchFinder* f, size_t position, uint32_t max_length, MatchCandidate* out,
                      uint32_t* short_distance) {
    match_finder_insert_until(f, position);
    *short_distance = 0;
    int count = 0;
    const uint8_t* cur = f->data + position;
    const size_t oldest = oldest_position(f, position);
    if (max_length >= 2 && position + 2 <= f->size) {
        const uint32_t stored = f->head2[hash2(cur)];
        if (stored != 0 && stored - 1 >= oldest && stored - 1 < position &&
            position - (stored - 1) <= 256) {
            *short_distance = static_cast<uint32_t>(position - (stored - 1));
        }
    }
    if (f->tree && position >= f->inserted && position + 3 <= f->size) {
        // The tree looks as far as the data goes; report no more than max_length.
        MatchCandidate found[kMaxMatchLength];
        const int n = tree_insert(f, position, found);
        f->head2[hash2(cur)] = static_cast<uint32_t>(position + 1);
        f->inserted = position + 1;
        for (int i = 0; i < n && max_length >= 3; ++i) {
            if (found[i].length >= max_length) {
                out[count++] = {max_length, found[i].distance};
                break;
            }
            out[count++] = found[i];
        }
        return count;
    }
    if (!f->tree && max_length >= 3 && position + 3 <= f->size) {
        uint32_t best = 2;
        uint32_t stored = f->head3[hash3(cur)];
        int steps = f->max_chain;
        while (stored != 0 && steps-- > 0) {
            const size_t candidate = stored - 1;
            if (candidate < oldest) {
                break;
            }
            const uint8_t* prev = f->data + candidate;
            if (candidate < position && prev[best] == cur[best] && prev[0] == cur[0]) {
                const uint32_t length = fast_match_length(prev, cur, max_length);
                if (length > best) {
                    best = length;
                    out[count++] = {length, static_cast<uint32_t>(position - candidate)};
                    if (length >= f->nice_length || length >= max_length) {
                        break;
                    }
                }
            }
            stored = f->chain[candidate & f->chain_mask];
        }
    }
    if (position >= f->inserted) {
        insert_one(f, position);
        f->inserted = position + 1;
    }
    return count;
}
