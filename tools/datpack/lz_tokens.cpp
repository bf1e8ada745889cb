// Prices of the LZ tokens: from the code lengths in force, from symbol counts, or rough defaults.
#include "tools/datpack/lz_tokens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// A stream the decoder would read differently from what the encoder meant is lost data. Rather
// than write one, the packer stops here: nothing has been written to a file yet.
[[noreturn]] void packer_fault(const char* what, size_t position) {
    std::fprintf(stderr, "datpack_core: internal error at input byte %zu: %s; nothing written\n",
                 position, what);
    std::abort();
}

namespace {

void finish_prices(LzPrices* p) {
    for (int v = 0; v < 256; ++v) {
        const int slot = kSlots.length[v];
        p->match_length[v] = p->main[kSymbolMatch + slot] + kLengthBits[slot] * kPriceScale;
        p->old_length[v] = p->rep[slot] + kLengthBits[slot] * kPriceScale;
    }
}

}  // namespace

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
