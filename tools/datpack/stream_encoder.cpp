// The block writer of the RAR 2.0 stream: for each block, the LZ parse (lz_parse.cpp) against
// the multimedia mode at one to four channels, new code tables or the ones in force, whichever
// costs fewer bits; then the table block and the symbols as the decoder reads them.
#include "tools/datpack/stream_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/datpack/bit_writer.h"
#include "tools/datpack/huffman.h"
#include "tools/datpack/lz_parse.h"
#include "tools/datpack/lz_tokens.h"

namespace {

// ---- Code tables ----

struct RleSymbol {
    // Values 0 to 15 are length differences, 16 repeats the length before, and 17 and 18 stand for
    // runs of zeros.
    uint8_t symbol;
    uint8_t extra_bits;
    // Run length less the shortest run its symbol can say: 3 for 16 and 17, 11 for 18. Twenty
    // zeros become symbol 18 with extra 9 in 7 bits.
    uint8_t extra;
};

// The cheapest run-length coding of the code lengths under the given bit-length prices
// (in whole bits): deltas against prev, 16 repeats of the previous length, 17/18 zero runs.
void plan_lengths(const uint8_t* lengths, const uint8_t* prev, int count, const uint32_t* price,
                  std::vector<RleSymbol>* out) {
    // A shortest-path search over positions: cost[i] is the lowest price of coding the first i
    // lengths, step[i] the symbol that ends there and from[i] where that symbol started. A single
    // difference can be sent from any position, so cost[i] is already settled when the loop
    // reaches i.
    std::vector<uint32_t> cost(count + 1, kInfinite);
    std::vector<RleSymbol> step(count + 1);
    std::vector<int> from(count + 1);
    cost[0] = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t base = cost[i];
        auto relax = [&](int target, uint32_t c, RleSymbol s) {
            // On equal cost the step offered first stays, so the order of the relax calls decides
            // ties.
            if (c < cost[target]) {
                cost[target] = c;
                step[target] = s;
                from[target] = i;
            }
        };
        // The difference is taken modulo 16, so a shorter length still fits in 0 to 15. From 5 to
        // 3 gives (3 - 5) & 15 = 14, and (5 + 14) & 15 is 3 again.
        const uint8_t delta = static_cast<uint8_t>((lengths[i] - prev[i]) & 15);
        relax(i + 1, base + price[delta], {delta, 0, 0});
        // Symbol 16 copies the length just before it in the new table, not one from prev, so the
        // first position cannot use it.
        if (i > 0) {
            int run = 0;
            while (run < 6 && i + run < count && lengths[i + run] == lengths[i - 1]) {
                ++run;
            }
            // Shorter parts of the run are offered too, as the cheapest cover may stop early and
            // let another symbol take over. Two extra bits hold k - 3, hence at most 6.
            for (int k = 3; k <= run; ++k) {
                relax(i + k, base + price[16] + 2, {16, 2, static_cast<uint8_t>(k - 3)});
            }
        }
        int zeros = 0;
        // 138 is the longest run symbol 18 can say: 11 plus 127, the largest 7-bit value.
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
    // The links lead from the end to the start, so the symbols come out last first and are
    // reversed below.
    for (int at = count; at > 0; at = from[at]) {
        out->push_back(step[at]);
    }
    std::reverse(out->begin(), out->end());
}

// One way to send a set of code lengths. symbols, bit_lengths and keep belong together: the
// differences in symbols make sense only against the previous lengths that keep selects.
struct TableBlock {
    bool keep;
    std::vector<RleSymbol> symbols;
    uint8_t bit_lengths[kBitLengthCodes];
    uint32_t bits;  // the whole table block
};

// The best run-length symbols depend on the prices of their codes, and those prices depend on
// which symbols are used. It starts from a flat 4 bits and repeats three times, each round pricing
// by the code the round before would have produced. The symbols kept are those of the last round,
// and bit_lengths is built from their own counts.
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
            // A symbol the last round did not use has no code length. It is priced one bit above
            // the longest code, dear but still open to the next round.
            price[s] = block->bit_lengths[s] != 0 ? block->bit_lengths[s] : kMaxCodeLength + 1;
        }
    }
    // Besides the header, a 4-bit length is sent for each bit-length code, used or not.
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
    // One bit for the mode and one for keep; the multimedia mode adds two for the channel count.
    // write_table_block has to put the same fields, or the costs compared would be wrong.
    const int header_bits = audio ? 4 : 2;
    static const uint8_t kZeros[kPrevLengthCount] = {};
    TableBlock fresh;
    fresh.keep = false;
    plan_with_prev(lengths, kZeros, count, header_bits, &fresh);
    // Only the first tables.defined lengths are known to match the decoder's. After a one-channel
    // multimedia table that is kAudioCodes lengths, so a two-channel table, twice as long, has to
    // be sent fresh.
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

// Rebuilds codes from lengths, alphabet by alphabet, as each has its own canonical code. Both
// arrays share one layout, so an index into lengths also finds the code. It must run after each
// change to lengths.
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

// Sends the planned table block, then brings t to the state the decoder has after reading it.
// block must have been planned against the lengths t holds on entry, since its differences refer
// to them. Any symbol still to be coded with the old tables has to be written before the call.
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
        // Without the keep bit the old lengths are dropped before the new ones go in. With it,
        // those past count stay in place, though defined no longer vouches for them.
        std::fill(t->lengths, t->lengths + kPrevLengthCount, uint8_t{0});
    }
    std::copy(lengths, lengths + count, t->lengths);
    t->defined = count;
    t->loaded = true;
    t->audio = audio;
    if (audio) {
        t->channels = channels;
        // Going from four channels to two while channel 3 is next restarts at channel 0.
        // encode_block picks the first channel of its trials by the same rule, so the trial's
        // symbols and the tables agree.
        if (t->current_channel >= channels) {
            t->current_channel = 0;
        }
    }
    refresh_codes(t);
}

// ---- Symbol output ----

void put_symbol(BitWriter* w, const TableState& t, int index) {
    // Length 0 means that the symbol has no code, so writing it would put no bits in the stream
    // and the decoder would lose its place.
    if (t.lengths[index] == 0) {
        packer_fault("a symbol without a code in the tables in force", 0);
    }
    w->put(t.codes[index], t.lengths[index]);
}

// Writes one token as main symbol, then extra bits, then any distance symbol with its own extra
// bits. The order is part of the format. Symbols of the distance and repeat-length alphabets are
// found by offset behind the main one, in the layout refresh_codes uses.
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
            // Distances count from 1 but are coded from 0. The slot names a range, and the extra
            // bits give the place within it.
            const uint32_t v = tok.distance - 1;
            const int slot = kSlots.short_distance[v];
            put_symbol(w, t, kSymbolShortMatch + slot);
            w->put(v - kShortDistanceBase[slot], kShortDistanceBits[slot]);
            break;
        }
        case kOld: {
            // value counts the remembered distances from 1, so these symbols directly follow the
            // one for a plain repeat.
            put_symbol(w, t, kSymbolRepeatMatch + tok.value);
            // The shortest length here is 2, and the bonus that goes with the distance is taken
            // off before coding. The length uses the repeat-length alphabet, not the main one.
            const uint32_t v = tok.length - old_bonus(tok.distance) - 2;
            const int slot = kSlots.length[v];
            put_symbol(w, t, kRep + slot);
            w->put(v - kLengthBase[slot], kLengthBits[slot]);
            break;
        }
        case kMatch: {
            // A new match starts at length 3 plus the bonus for its distance: length 10 with a
            // bonus of 1 is coded as 6. A shorter match would wrap below zero, so the parse must
            // not produce one.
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
    // Each multimedia channel has its own alphabet, so the table code must come from the channel
    // whose turn it is.
    return t.audio ? t.current_channel * kAudioCodes + kAudioSymbolNewTables : kSymbolNewTables;
}

// ---- Block planning ----

uint64_t lz_data_bits(const LzFreqs& f, const uint8_t* lengths, uint64_t extra_bits,
                      bool* all_coded) {
    // Counts the bits a block's symbols take under the given lengths. A used symbol without a code
    // adds 0 bits, so the sum comes out too low whenever all_coded is false and must not be
    // compared then.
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

// Works on a copy of the main counts, so the added table code does not show up in the caller's
// frequencies or in the data cost worked out from them.
void lz_lengths_from_freqs(const LzFreqs& f, uint8_t* lengths) {
    uint32_t main[kMainCodes];
    std::copy(f.main, f.main + kMainCodes, main);
    main[kSymbolNewTables] += 1;  // always codable, so the next block can be announced
    build_code_lengths(main, kMainCodes, kMaxCodeLength, lengths);
    build_code_lengths(f.dist, kDistanceCodes, kMaxCodeLength, lengths + kMainCodes);
    build_code_lengths(f.rep, kRepeatLengthCodes, kMaxCodeLength,
                       lengths + kMainCodes + kDistanceCodes);
}

// Extra bits cost the same under any code tables, so they are summed once here and passed on to
// each cost estimate.
void tally(const std::vector<Token>& tokens, LzFreqs* f, uint64_t* extra_bits) {
    std::memset(f, 0, sizeof(*f));
    *extra_bits = 0;
    for (const Token& t : tokens) {
        count_token(f, t);
        *extra_bits += token_extra_bits(t);
    }
}

// One candidate for a block. bits covers all that it would write, including the table code and
// table block if new_tables is set. When the tables in force are reused, lengths and table may be
// left over from another candidate and are not read.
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
    // The predictor state after the block. It is a copy, so a losing trial leaves no trace and the
    // winner is taken over by assignment.
    AudioState state;
    int current_channel;
    std::vector<uint8_t> symbols;
    uint32_t freq[kMaxChannels][kAudioCodes];
};

// Turns the block into prediction symbols for one channel count and tallies them per channel. It
// starts from the encoder's predictor state but changes only the trial.
void run_audio(const StreamEncoder* enc, const BlockContext& b, int channels, int first_channel,
               AudioTrial* trial) {
    trial->state = enc->audio;
    std::memset(trial->freq, 0, sizeof(trial->freq));
    const size_t n = b.end - b.start;
    trial->symbols.resize(n);
    int ch = first_channel;
    for (size_t i = 0; i < n; ++i) {
        AudioChannel* channel = &trial->state.channels[ch];
        // Predict, form the symbol, then update: the decoder can only follow if the state moves on
        // in this order. cross_delta is shared, so each byte affects the prediction for the next
        // channel as well.
        const uint8_t predicted = audio_predict(channel, trial->state.cross_delta);
        const uint8_t symbol = audio_symbol_for(predicted, enc->data[b.start + i]);
        audio_update(channel, &trial->state.cross_delta, predicted, symbol);
        trial->symbols[i] = symbol;
        ++trial->freq[ch][symbol];
        // Bytes go to the channels in turn. With two channels and a start at 1, three bytes go to
        // 1, 0 and 1, and the next block starts at 0.
        if (++ch == channels) {
            ch = 0;
        }
    }
    trial->current_channel = ch;
}

// The multimedia counterpart of lz_data_bits: no extra bits, and just the 256 byte symbols. The
// table code is charged to the block that announces new tables.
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

// Plans the block in each allowed way, keeps the cheapest plan and only then writes. The stream's
// distances, predictors and tables move on in the output step, so each candidate is judged from
// the same starting state.
void encode_block(StreamEncoder* enc, BitWriter* w, const BlockContext& b) {
    TableState& tables = enc->tables;
    // Before the first table of a stream the decoder expects a table block unannounced, so the
    // switch costs nothing then. Afterwards it costs the table code's length in the old tables.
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
        // The matches are looked up once and serve every parse of the block; only the prices
        // change between passes.
        fill_match_cache(b, &cache);
        ParseNodes nodes;
        if (!(tables.loaded && !tables.audio)) {
            // No statistics yet: a first pass with rough prices supplies them.
            parse_optimal(b, enc->lz, prices, cache, &nodes, &tokens);
            tally(tokens, &freqs, &extra_bits);
            prices_from_freqs(&prices, freqs);
        }
        // Each pass prices symbols by the code its predecessor's tokens would get. Method 5 makes
        // two passes, or three parses when no LZ tables are in force. An optimal level needs at
        // least one pass, since with LZ tables in force tokens and freqs are filled only here.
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
    // This has to come before the output step, which moves enc->lz on from the block's start token
    // by token.
    check_block_parse(b, enc->lz, tokens);

    // LZ with new tables is the starting point because it can code any block: its lengths come
    // from the block's own counts. That is also why all_coded is not looked at here.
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
        // On a tie the tables in force win. They cost neither a table code nor a table block, but
        // can only serve if they have a code for each symbol used.
        if (all_coded && bits <= best.bits) {
            best.new_tables = false;
            best.bits = bits;
        }
    }

    // Multimedia candidates.
    AudioTrial trials[kMaxChannels];
    // Index of the trial behind best, or -1 while LZ leads. It must change whenever best becomes a
    // multimedia plan, as the output step takes symbols and predictor state from that trial.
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
                // Each channel's alphabet gets the table code, because the block length decides
                // which channel is next when new tables are announced.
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
        // The table code must go out under the old tables, before write_table_block replaces them.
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
        // Read after the table block was written, so any restart of the rotation is already in it
        // and matches the channel the trial began with.
        int ch = tables.current_channel;
        for (uint8_t symbol : trial.symbols) {
            put_symbol(w, tables, ch * kAudioCodes + symbol);
            if (++ch == tables.channels) {
                ch = 0;
            }
        }
        // The rotation and predictors carry on into the next multimedia block. An LZ block in
        // between leaves both as they are.
        tables.current_channel = trial.current_channel;
        enc->audio = trial.state;
        stats.audio_bytes += trial.symbols.size();
    } else {
        for (const Token& t : tokens) {
            write_token(w, tables, t);
            // Keeps the remembered distances in step with the decoder's, ready for the next
            // block's parse.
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
    // Picks the shortest code other than the table code, which would make the decoder expect
    // another table block. In LZ mode only the main alphabet counts, as each token starts there.
    // If no table was ever sent, as with an empty first entry, all lengths are 0 and nothing is
    // written.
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

// Hands the whole bytes written so far to the emit function, when there is one.
void emit_bytes(StreamEncoder* enc, BitWriter* w) {
    // Without an emit function the bytes gather in the writer, and stream_encode_entry returns
    // them.
    if (enc->emit != nullptr && !w->bytes.empty()) {
        enc->emit(enc->emit_user, w->bytes.data(), w->bytes.size());
        w->bytes.clear();
    }
}

}  // namespace

// Values outside 1 to 4 get the settings of method 5. Blocks are 131072 bytes at every level.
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

// Clears all hooks, so fetch, emit and block_done must be set after this call. With a fetch
// function, data is replaced as the span moves, but size must still be that of the whole stream.
void stream_encoder_init(StreamEncoder* enc, const uint8_t* data, size_t size, int method,
                         bool allow_audio) {
    enc->data = data;
    enc->size = size;
    enc->level = encoder_level(method);
    enc->allow_audio = allow_audio;
    std::memset(&enc->stats, 0, sizeof(enc->stats));
    enc->block_done = nullptr;
    enc->block_user = nullptr;
    enc->fetch = nullptr;
    enc->fetch_user = nullptr;
    enc->emit = nullptr;
    enc->emit_user = nullptr;
    match_finder_init(&enc->finder, data, size, enc->level.tree, enc->level.max_chain,
                      enc->level.nice_length);
    std::memset(&enc->lz, 0, sizeof(enc->lz));
    std::memset(&enc->audio, 0, sizeof(enc->audio));
    std::memset(&enc->tables, 0, sizeof(enc->tables));
}

// Packs stream positions [start, end) as one entry that begins and ends on a byte boundary. When
// continues_solid is set, distances, predictors, tables and match history carry over, so entries
// must be packed in stream order.
std::vector<uint8_t> stream_encode_entry(StreamEncoder* enc, size_t start, size_t end,
                                         bool continues_solid, bool for_cipher) {
    if (!continues_solid) {
        // The decoder resets everything: zero distances, predictors and previous lengths.
        std::memset(&enc->lz, 0, sizeof(enc->lz));
        std::memset(&enc->audio, 0, sizeof(enc->audio));
        std::memset(&enc->tables, 0, sizeof(enc->tables));
        enc->tables.channels = 1;
        // The decoder's previous lengths are now all known to be zero, so a table of any size may
        // be planned against them.
        enc->tables.defined = kPrevLengthCount;
        match_finder_restart(&enc->finder, start);
    }
    BitWriter w;
    // An entry of 300000 bytes gives blocks of 131072, 131072 and 37856 bytes. An empty one gives
    // none.
    for (size_t b = start; b < end; b += enc->level.block_size) {
        const BlockContext block{enc, b, std::min<size_t>(end, b + enc->level.block_size)};
        if (enc->fetch != nullptr) {
            // A block reads back as far as a match reaches and ahead as far as the longest
            // match looks (the finder looks past the block's end, up to the stream's end).
            const size_t from = block.start - std::min<size_t>(block.start, kMaxMatchDistance + 1);
            // Must come before encode_block, as fetching may move the held bytes and change
            // enc->data and the finder's pointer. Near the start of the stream the range begins at
            // 0.
            enc->fetch(enc->fetch_user, from,
                       std::min<size_t>(enc->size, block.end + kMaxMatchLength));
        }
        encode_block(enc, &w, block);
        if (enc->block_done != nullptr) {
            enc->block_done(enc->block_user, block.end - block.start);
        }
        emit_bytes(enc, &w);
    }
    // Goes in before the flush, so that it follows the last real symbol without a gap.
    if (for_cipher) {
        write_harmless_symbol(&w, enc->tables);
    }
    // Completes the last, partly filled byte, which the emit below would otherwise leave behind.
    w.flush();
    emit_bytes(enc, &w);
    // Empty when an emit function took the bytes.
    return std::move(w.bytes);
}
