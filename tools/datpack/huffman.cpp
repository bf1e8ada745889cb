/*
 * Computes optimal prefix code lengths under a length limit by package-merge. The used symbols
 * become leaves sorted by frequency; neighbours in the current list are paired into packages,
 * which are merged with the leaves again, max_length - 1 times. Counting the leaves inside the
 * cheapest items then gives the lengths. Nodes refer to each other by index into one pool.
 */
#include "tools/datpack/huffman.h"

#include <algorithm>
#include <vector>

namespace {

struct MergeNode {
    uint64_t weight;
    int32_t left;   // pool index, or -1 for a leaf
    int32_t right;  // pool index, or the symbol for a leaf
};

}  // namespace

void build_code_lengths(const uint32_t* freqs, int count, int max_length, uint8_t* lengths) {
    std::fill(lengths, lengths + count, uint8_t{0});
    std::vector<int> used;
    for (int i = 0; i < count; ++i) {
        if (freqs[i] != 0) {
            used.push_back(i);
        }
    }
    if (used.empty()) {
        return;
    }
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        // The partner is symbol 1 when the used symbol is 0, else symbol 0, so lengths needs room
        // for at least two symbols.
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return;
    }
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return freqs[a] < freqs[b]; });

    // Package-merge: the cheapest 2n-2 items of the final list decide the lengths; a symbol's
    // length is the number of times its leaf occurs inside them.
    std::vector<MergeNode> pool;
    pool.reserve(used.size() * 2 * max_length + 8);
    std::vector<int32_t> leaves;
    for (int symbol : used) {
        leaves.push_back(static_cast<int32_t>(pool.size()));
        pool.push_back({freqs[symbol], -1, symbol});
    }
    std::vector<int32_t> list = leaves;
    std::vector<int32_t> packages;
    std::vector<int32_t> merged;
    for (int level = 1; level < max_length; ++level) {
        packages.clear();
        for (size_t k = 0; k + 1 < list.size(); k += 2) {
            packages.push_back(static_cast<int32_t>(pool.size()));
            pool.push_back({pool[list[k]].weight + pool[list[k + 1]].weight, list[k], list[k + 1]});
        }
        merged.clear();
        size_t a = 0;
        size_t b = 0;
        while (a < leaves.size() || b < packages.size()) {
            if (b == packages.size() ||
                (a < leaves.size() && pool[leaves[a]].weight <= pool[packages[b]].weight)) {
                merged.push_back(leaves[a++]);
            } else {
                merged.push_back(packages[b++]);
            }
        }
        list.swap(merged);
    }
    std::vector<int32_t> stack;
    // For frequencies 1, 1, 2 and max_length 2 the list is the three leaves plus the package of
    // the first two; take is 4 and the lengths become 2, 2, 1. The list is long enough only while
    // at most 2^max_length symbols are used.
    const size_t take = 2 * used.size() - 2;
    for (size_t k = 0; k < take; ++k) {
        stack.push_back(list[k]);
        while (!stack.empty()) {
            const MergeNode& node = pool[stack.back()];
            stack.pop_back();
            if (node.left < 0) {
                ++lengths[node.right];
            } else {
                stack.push_back(node.left);
                stack.push_back(node.right);
            }
        }
    }
}
