#include "tools/datpack/match_finder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kHash3Bits = 17;
constexpr uint32_t kChainSize = 0x100000;
constexpr uint32_t kChainMask = kChainSize - 1;

uint32_t hash3(const uint8_t* p) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (v * 2654435761u) >> (32 - kHash3Bits);
}

uint32_t hash2(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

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

void insert_one(MatchFinder* f, size_t position) {
    const uint8_t* p = f->data + position;
    const uint32_t stored = static_cast<uint32_t>(position + 1);
    if (position + 3 <= f->size) {
        uint32_t& head = f->head3[hash3(p)];
        f->chain[position & kChainMask] = head;
        head = stored;
    }
    if (position + 2 <= f->size) {
        f->head2[hash2(p)] = stored;
    }
}

}  // namespace

void match_finder_init(MatchFinder* f, const uint8_t* data, size_t size, int max_chain,
                       uint32_t nice_length) {
    f->data = data;
    f->size = size;
    f->history_start = 0;
    f->inserted = 0;
    f->max_chain = max_chain;
    f->nice_length = nice_length;
    f->head3.assign(size_t{1} << kHash3Bits, 0);
    f->chain.assign(kChainSize, 0);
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
    const size_t oldest =
        std::max(f->history_start,
                 position > kMaxMatchDistance ? position - kMaxMatchDistance : size_t{0});
    if (max_length >= 2 && position + 2 <= f->size) {
        const uint32_t stored = f->head2[hash2(cur)];
        if (stored != 0 && stored - 1 >= oldest && stored - 1 < position &&
            position - (stored - 1) <= 256) {
            *short_distance = static_cast<uint32_t>(position - (stored - 1));
        }
    }
    if (max_length >= 3 && position + 3 <= f->size) {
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
            stored = f->chain[candidate & kChainMask];
        }
    }
    if (position >= f->inserted) {
        insert_one(f, position);
        f->inserted = position + 1;
    }
    return count;
}
