#include "archive/unpack20.h"

#include <cassert>
#include <cstring>

#include "archive/audio20_run.h"
#include "archive/unpack20_bits.h"
#include "archive/unpack20_fast.h"

namespace {

// The byte position above which the input buffer is refilled: in the main loop (a symbol with
// its extra bits takes at most 51 bits), before a table block (at most 80 bits of header) and
// before each code length (at most 22 bits). Every read loads 8 bytes at the cursor's byte: the
// main loop and the multimedia runs (audio20_run.cpp, whose codes take at most 15 bits each and
// two channels' codes from one lookup at most kPairBitsTwoChannels) start a symbol only with the
// cursor below byte kRefillInLoop + 1, so the last load starts at byte 8163 + 6 and ends at byte
// 8176, inside the kInputSize + 8 = 8200 bytes of the buffer. The LZ fast loop (unpack20_fast.cpp)
// and the multimedia fast rotations (audio20_fast.cpp) load 8 bytes at their next byte, at most
// 8 past the cursor's, and only for a symbol (a rotation) that starts below the same limit, so
// their last load ends by byte 8179. Writes stay within the window and
// its slack: the bytes of a run (LZ or multimedia) are bounded by its budget short of the
// window's end, and a match copy's 8- or 16-byte steps end at most 15 bytes past the match,
// inside the kWindowSlack bytes behind the window (the bytes past the match are put back once
// the window has wrapped: a match at the longest distances reads them).
constexpr uint32_t kRefillInLoop = 8162;
constexpr uint32_t kRefillTables = 8167;
constexpr uint32_t kRefillLengths = 8187;

// A stream read past the end of its packed data by more than this many bytes is damaged: the
// decoder stops instead of decoding stale buffer contents (which could be table codes forever).
constexpr int32_t kOverrunSlack = 8;

// The most bytes a symbol produces: a match of the longest length code (224 + 3 and 5 extra
// bits) with both far bonuses, or an old distance's (224 + 2, 5 extra bits and three bonuses).
constexpr uint32_t kMaxSymbolBytes = 260;

// Where the entry's whole block is wanted (output_whole), the main loop writes into it straight
// (BlockMode) while no symbol starts past unpacked_size - kMaxSymbolBytes, so that none ends
// past the block; the block's fast loop stops where a pass could write past unpacked_size
// (kLinearMaxWrite in unpack20_fast.cpp: a literal, a match of kMaxSymbolBytes and its copy's
// 15 bytes past it). An entry of kMaxSymbolBytes or less goes through the window, and so does
// one whose output the read function empties as it fills. A match's source in the block lies
// between its start and the write position, and before that in the window, read as it was when
// the entry started (the window is not written while the block's mode lasts).

// The window is emptied into the output when fewer than this many bytes are free: no symbol
// produces more than kMaxSymbolBytes, so the write position never overtakes the flush position.
constexpr uint32_t kFlushMargin = 270;

inline uint32_t load_be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// 16 bits of input starting at the bit cursor, most significant first; nothing is consumed.
inline uint32_t peek16(const uint8_t* input, uint32_t cursor) {
    assert((cursor >> 3) + 4 <= kInputSize + 8);
    return (load_be32(input + (cursor >> 3)) << (cursor & 7)) >> 16;
}

inline uint32_t decode_symbol(const DecodeTable* t, const uint8_t* input, uint32_t* cursor) {
    uint32_t bits = peek16(input, *cursor) & 0xFFFE;
    uint32_t quick = t->quick[bits >> (16 - kQuickBits)];
    if (quick != 0) {
        *cursor += quick & 0xFF;
        return quick >> 16;
    }
    return decode_slow(t, bits, cursor);
}

// count (0 to 16) bits as a number.
inline uint32_t read_bits(const uint8_t* input, uint32_t* cursor, uint32_t count) {
    uint32_t v = peek16(input, *cursor) >> (16 - count);
    *cursor += count;
    return v;
}

void refill_input(Unpack20* u, bool first) {
    if (first) {
        int32_t n = u->read_packed(u->read_context, u->input_buffer, kInputSize);
        if (n < 0)
            n = 0;
        u->bit_cursor &= 7;
        u->read_top = uint32_t(n);
        u->data_end = n;
        u->input_exhausted = uint32_t(n) < kInputSize;
        return;
    }
    // Keep the last 32 bytes: the byte position is inside them whenever a refill is asked for.
    uint32_t keep_from = kInputSize - kInputCarry;
    std::memmove(u->input_buffer, u->input_buffer + keep_from, kInputCarry);
    uint32_t pos = (u->bit_cursor >> 3) % kInputCarry;
    u->bit_cursor = pos * 8 + (u->bit_cursor & 7);
    int32_t n = u->read_packed(u->read_context, u->input_buffer + kInputCarry, keep_from);
    if (n < 0)
        n = 0;
    if (n > 0) {
        u->read_top = uint32_t(n) + kInputCarry;
        u->data_end = n + int32_t(kInputCarry);
    } else {
        u->read_top = pos;
        u->data_end -= int32_t(keep_from);
    }
    if (uint32_t(n) < keep_from)
        u->input_exhausted = true;
}

// The byte position beyond which the main loop must stop for a refill or an exhausted input.
inline int32_t loop_limit(const Unpack20* u) {
    int32_t limit = int32_t(kRefillInLoop);
    if (u->input_exhausted && u->data_end + kOverrunSlack < limit) {
        limit = u->data_end + kOverrunSlack;
    }
    return limit;
}

// Called when the byte position passed loop_limit: refills, or stops a stream that ran past
// the end of its packed data. Returns false to stop decoding.
bool input_checkpoint(Unpack20* u) {
    int32_t pos = int32_t(u->bit_cursor >> 3);
    if (pos > int32_t(kRefillInLoop)) {
        if (u->input_exhausted && pos > u->data_end + kOverrunSlack) {
            u->input_overrun = true;
            return false;
        }
        refill_input(u, false);
        pos = int32_t(u->bit_cursor >> 3);
    }
    if (u->input_exhausted && pos > u->data_end + kOverrunSlack) {
        u->input_overrun = true;
        return false;
    }
    return true;
}

// Copies n bytes of the window from position at on (wrapping at its end) to out.
void copy_from_window(const Unpack20* u, uint32_t at, uint32_t n, uint8_t* out) {
    uint32_t to_end = kWindowSize - at;
    if (n <= to_end) {
        std::memcpy(out, u->window + at, n);
    } else {
        std::memcpy(out, u->window + at, to_end);
        std::memcpy(out + to_end, u->window, n - to_end);
    }
}

// Empties the window's pending bytes into the output, or refuses them all when they would pass
// the unpacked size. in_block: the block's mode holds them in the output already, so they are
// only counted; so are those the block's mode wrote before it ended (u->block_done).
void flush_window(Unpack20* u, bool last, bool in_block) {
    if (u->output == nullptr) {
        u->flush_pos = u->write_pos;
        return;
    }
    uint32_t pending = (u->write_pos - u->flush_pos) & kWindowMask;
    bool wrapped = u->write_pos < u->flush_pos;
    if (uint64_t(*u->output_count) + pending > u->unpacked_size) {
        u->overrun = true;
        if (u->report_overrun) {
            OverrunPlace place = last ? (wrapped ? OverrunPlace::last_wrapped : OverrunPlace::last)
                                      : (wrapped ? OverrunPlace::loop_wrapped : OverrunPlace::loop);
            u->report_overrun(u->report_context, place);
        }
        u->unpacked_left = -1;
    } else {
        uint32_t count = *u->output_count;
        uint32_t there = in_block ? pending : 0;
        if (u->block_done > count)
            there = u->block_done - count < pending ? u->block_done - count : pending;
        copy_from_window(u, (u->flush_pos + there) & kWindowMask, pending - there,
                         u->output + count + there);
        *u->output_count += pending;
    }
    u->flush_pos = u->write_pos;
}

void reset_decoder(Unpack20* u) {
    u->bit_cursor = 0;
    u->input_overrun = false;
    u->overrun = false;
    if (u->continues_solid)
        return;
    std::memset(&u->audio, 0, sizeof u->audio);
    std::memset(u->old_dist, 0, sizeof u->old_dist);
    u->current_channel = 0;
    u->old_dist_counter = 0;
    u->last_length = 0;
    u->last_dist = 0;
    u->window_fresh = true;
    u->reset_window = u->window;
    std::memset(u->prev_lengths, 0, sizeof u->prev_lengths);
    u->flush_pos = 0;
    u->write_pos = 0;
}

void read_code_tables(Unpack20* u) {
    if ((u->bit_cursor >> 3) > kRefillTables)
        refill_input(u, false);
    const uint8_t* in = u->input_buffer;
    uint32_t cursor = u->bit_cursor;
    uint32_t header = peek16(in, cursor);
    u->audio_mode = (header & kTablesAudio) != 0;
    if (!(header & kTablesKeepLengths))
        std::memset(u->prev_lengths, 0, sizeof u->prev_lengths);
    cursor += 2;
    int count;
    if (u->audio_mode) {
        u->channels = int((header >> kTablesChannelShift) & 3) + 1;
        if (u->current_channel >= u->channels)
            u->current_channel = 0;
        cursor += 2;
        count = kAudioCodes * u->channels;
    } else {
        count = kLzLengthCount;
    }

    uint8_t bit_lengths[kBitLengthCodes];
    for (int i = 0; i < kBitLengthCodes; ++i)
        bit_lengths[i] = uint8_t(read_bits(in, &cursor, 4));
    build_decode_table(bit_lengths, &u->bit_length_table, kBitLengthCodes);

    uint8_t lengths[kPrevLengthCount];
    int i = 0;
    while (i < count) {
        if ((cursor >> 3) > kRefillLengths) {
            u->bit_cursor = cursor;
            refill_input(u, false);
            cursor = u->bit_cursor;
        }
        uint32_t n = decode_symbol(&u->bit_length_table, in, &cursor);
        if (n < 16) {
            lengths[i] = uint8_t((n + u->prev_lengths[i]) & 15);
            ++i;
        } else if (n == kBitLengthRepeat) {
            int run = int(read_bits(in, &cursor, 2)) + 3;
            // A repeat before any length has nothing to repeat: it repeats 0.
            uint8_t value = i > 0 ? lengths[i - 1] : 0;
            for (; run > 0 && i < count; --run)
                lengths[i++] = value;
        } else {
            int run = n == kBitLengthZeros ? int(read_bits(in, &cursor, 3)) + 3
                                           : int(read_bits(in, &cursor, 7)) + 11;
            for (; run > 0 && i < count; --run)
                lengths[i++] = 0;
        }
    }
    u->bit_cursor = cursor;

    if (u->audio_mode) {
        for (int k = 0; k < u->channels; ++k) {
            build_decode_table(lengths + k * kAudioCodes, &u->audio_tables[k], kAudioCodes);
        }
        build_audio_pairs(u);
    } else {
        build_decode_table(lengths, &u->main_table, kMainCodes);
        build_decode_table(lengths + kMainCodes, &u->dist_table, kDistanceCodes);
        build_decode_table(lengths + kMainCodes + kDistanceCodes, &u->repeat_table,
                           kRepeatLengthCodes);
        u->fast_tables_built = 0;
    }
    // The block's lengths are what the next block may be coded against; the lengths past those
    // it sent (a normal block sends 374 of the 1028) are taken as 0, like a fresh start.
    std::memcpy(u->prev_lengths, lengths, size_t(count));
    std::memset(u->prev_lengths + count, 0, sizeof u->prev_lengths - size_t(count));
}

void read_trailing_tables(Unpack20* u) {
    if (u->read_top < (u->bit_cursor >> 3) + 5)
        return;
    const DecodeTable* table =
        u->audio_mode ? &u->audio_tables[u->current_channel] : &u->main_table;
    uint32_t cursor = u->bit_cursor;
    uint32_t symbol = decode_symbol(table, u->input_buffer, &cursor);
    u->bit_cursor = cursor;
    uint32_t table_code = u->audio_mode ? kAudioSymbolNewTables : kSymbolNewTables;
    if (symbol == table_code)
        read_code_tables(u);
}

// Copies a match of length bytes from distance back, with the result of a byte-by-byte copy
// (a distance shorter than the length repeats the bytes just written). *fresh: the window has
// not wrapped since the reset, so what lies at and after the write position counts as zero.
inline void copy_match(uint8_t* window, uint32_t* write_pos, uint32_t length, uint32_t distance,
                       bool* fresh) {
    uint32_t wp = *write_pos;
    uint32_t src = (wp - distance) & kWindowMask;
    *write_pos = (wp + length) & kWindowMask;
    bool wraps = wp + length >= kWindowSize;
    uint8_t* d = window + wp;
    const uint8_t* s = window + src;
    if (src == wp) {
        // A whole window back: every byte copies onto itself, so a byte not written yet
        // becomes the zero it stands for.
        if (*fresh)
            std::memset(d, 0, wraps ? kWindowSize - wp : length);
    } else if (*fresh && src > wp) {
        // Reaching back before the entry's start: bytes not written yet read as zero.
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t at = wp + i;
            uint32_t from = (src + i) & kWindowMask;
            window[at & kWindowMask] = at < kWindowSize && from >= at ? 0 : window[from];
        }
    } else if (wp + length <= kWindowSize && src + length <= kWindowSize) {
        uint32_t gap = (wp - src) & kWindowMask;
        if (gap >= 8) {
            // 8 bytes at a time: each step reads only bytes written before it, or bytes this
            // copy does not reach when the source lies ahead. The last step may run up to 7
            // bytes past the match (into the window's slack at its end); those bytes are old
            // window contents that a later match may still read, so they are put back.
            uint64_t beyond = load64(d + length);
            uint32_t done = 0;
            do {
                store64(d + done, load64(s + done));
                done += 8;
            } while (done < length);
            store64(d + length, beyond);
        } else if (gap == 1) {
            std::memset(d, *s, length);
        } else {
            for (uint32_t i = 0; i < length; ++i)
                d[i] = s[i];
        }
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            window[(wp + i) & kWindowMask] = window[(src + i) & kWindowMask];
        }
    }
    if (wraps)
        *fresh = false;
}

// count (0 to 16) bits from the top of a bit buffer.
inline uint32_t top_bits(uint64_t bits, uint32_t count) {
    return uint32_t((bits >> 1) >> (63 - count));
}

inline void remember_distance(Unpack20* u, uint32_t distance) {
    u->old_dist[u->old_dist_counter & 3] = distance;
    u->old_dist_counter++;
}

// Where the entry's bytes go while the main loop runs. Where the entry's block is wanted, they
// are written straight into it until the last symbols (block is then set): a match's source
// lies in the block (or, before the entry's start, in the window as the entry found it) and
// never wraps, and no flush copies the bytes. The window's write position, free space and
// flushes go on as if the bytes went through the window, so that the runs stop, the input is
// checked and the output is counted where they would (a refused flush gives the same count);
// once the block's mode ends, the window is given the bytes it would hold.
struct BlockMode {
    uint8_t* block;       // the entry's block, or null: the bytes go into the window
    uint32_t done;        // bytes of the entry in the block
    uint32_t last_start;  // the block's mode ends before a symbol starts past this
    uint32_t start_wp;    // the window's write position at the entry's start
    bool start_fresh;     // and whether it had wrapped since the reset
};

// The byte `back` bytes before the entry's start (1 to kWindowSize), as the window held it
// then: a fresh window's bytes at and after the write position count as zero.
inline uint8_t byte_before_entry(const Unpack20* u, const BlockMode& m, uint32_t back) {
    int64_t at = int64_t(m.start_wp) - back;
    if (m.start_fresh)
        return at < 0 ? 0 : u->window[at];
    return u->window[at & kWindowMask];
}

// A match at the block's end, with the result of a byte-by-byte copy. A distance of 0 is a
// whole window back, as in the window.
void copy_in_block(const Unpack20* u, const BlockMode& m, uint32_t length, uint32_t distance) {
    uint32_t back = distance == 0 ? kWindowSize : distance;
    uint8_t* d = m.block + m.done;
    if (back <= m.done) {
        const uint8_t* s = d - back;
        for (uint32_t i = 0; i < length; ++i)
            d[i] = s[i];
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t at = m.done + i;
        d[i] = at >= back ? m.block[at - back] : byte_before_entry(u, m, back - at);
    }
}

// The window as it would be, had the block's bytes gone through it: the last window's worth
// of them at their places.
void end_block_mode(Unpack20* u, BlockMode* m) {
    if (m->block == nullptr)
        return;
    uint32_t n = m->done < kWindowSize ? m->done : kWindowSize;
    const uint8_t* from = m->block + m->done - n;
    uint32_t at = (m->start_wp + m->done - n) & kWindowMask;
    uint32_t to_end = kWindowSize - at;
    if (n <= to_end) {
        std::memcpy(u->window + at, from, n);
    } else {
        std::memcpy(u->window + at, from, to_end);
        std::memcpy(u->window, from + to_end, n - to_end);
    }
    u->block_done = m->done;
    m->block = nullptr;
}

// The bytes no later step changes: the block's mode writes each byte once, from the block's
// start on (the fast loop's wide stores past its count are written again before they are
// counted), and a flush appends to what the block's mode left.
void settle_output(Unpack20* u, const BlockMode& m) {
    if (m.block) {
        u->output_settled = m.done;
    } else if (u->output) {
        u->output_settled = u->block_done > *u->output_count ? u->block_done : *u->output_count;
    }
}

// One symbol per pass until the entry's bytes are produced. The hot state lives in locals: the
// bit cursor with a 64-bit buffer of the bits at it, the write position, the bytes left, the
// free window space before the next flush and the bit position of the next input check. They
// are written back before anything that works on the decoder as a whole.
void main_loop(Unpack20* u) {
    uint8_t* const window = u->window;
    const uint8_t* const in = u->input_buffer;
    uint32_t cursor, wp, bit_limit, room;
    int64_t left;
    uint64_t bits = 0;
    uint32_t bit_count = 0;  // valid bits in bits
    bool fresh;

    // An entry of kMaxSymbolBytes or less goes through the window: its first symbol alone may
    // pass its end.
    BlockMode mode{};
    if (u->output != nullptr && u->output_whole && *u->output_count == 0 && !u->careful &&
        u->unpacked_size > kMaxSymbolBytes) {
        mode.block = u->output;
        mode.last_start = u->unpacked_size - kMaxSymbolBytes;
        mode.start_wp = u->write_pos;
        mode.start_fresh = u->window_fresh;
    }

    auto save = [&] {
        u->bit_cursor = cursor;
        u->write_pos = wp;
        u->unpacked_left = left;
        u->window_fresh = fresh;
    };
    auto load = [&] {
        cursor = u->bit_cursor;
        wp = u->write_pos;
        left = u->unpacked_left;
        fresh = u->window_fresh;
        int32_t limit = loop_limit(u);
        bit_limit = limit < 0 ? 0 : uint32_t(limit + 1) * 8;
        // Free bytes ahead of the write position: the whole window when all is flushed.
        room = ((u->flush_pos - wp - 1) & kWindowMask) + 1;
        bit_count = 0;
    };
    // A reload gives at least 57 bits; a main symbol needs at most 15, the rest of a match at
    // most 36 (5 length bits, a 15-bit distance code and 16 distance bits).
    auto need_bits = [&](uint32_t count) {
        if (bit_count < count) {
            bits = load_be64(in + (cursor >> 3)) << (cursor & 7);
            bit_count = 64 - (cursor & 7);
        }
    };
    // n may be a whole table entry: its low bits are the length.
    auto consume = [&](uint32_t n) {
        bits <<= (n & 63);
        bit_count -= n & 0xFF;
        cursor += n & 0xFF;
    };
    auto extra = [&](uint32_t n) {
        uint32_t v = top_bits(bits, n);
        consume(n);
        return v;
    };
    auto decode = [&](const DecodeTable* t) {
        uint32_t entry = decode_top(t, bits);
        consume(entry);
        return entry >> 16;
    };

    load();
    while (left >= 0) {
        if (cursor >= bit_limit) {
            save();
            settle_output(u, mode);
            bool go_on = input_checkpoint(u);
            load();
            if (!go_on)
                break;
        }
        if (room < kFlushMargin) {
            save();
            flush_window(u, false, mode.block != nullptr);
            load();
        }

        if (u->audio_mode) {
            // Multimedia mode: runs of bytes (audio_run) within the same bounds as the LZ mode's
            // below, short of the window's end so that they need no wrap.
            int64_t start = int64_t(kWindowSize) - 1 - wp;
            if (int64_t(room) - kFlushMargin < start)
                start = int64_t(room) - kFlushMargin;
            if (left < start)
                start = left;
            BitInput input{in, cursor, bits, bit_count};
            bool tables = false;
            uint8_t* to = mode.block ? mode.block + mode.done : window + wp;
            uint32_t produced = audio_run(u, to, uint32_t(start) + 1, bit_limit, &input, &tables);
            cursor = input.cursor;
            bits = input.bits;
            bit_count = input.bit_count;
            wp += produced;
            mode.done += produced;
            if (wp == kWindowSize) {  // the run ended in the window's last byte
                wp = 0;
                fresh = false;
            }
            left -= produced;
            room -= produced;
            if (tables) {
                save();
                read_code_tables(u);
                load();
            }
            continue;
        }

        // LZ mode: one symbol per pass as above, without going back to the checks while the
        // bytes produced keep the bytes left at 0 or more, the free window space at the flush
        // margin or more, and literals short of the window's end (so they need no wrap).
        // budget is how many more bytes may be produced within those bounds.
        int64_t start = int64_t(kWindowSize) - 1 - wp;
        if (int64_t(room) - kFlushMargin < start)
            start = int64_t(room) - kFlushMargin;
        if (left < start)
            start = left;
        int64_t budget = start;
        bool tables = false;
        do {
            // The fast loop as far as it goes; it leaves budget >= 0 and the cursor below
            // bit_limit, so that the symbol after it may start here.
            if (mode.block) {
                LzLinearRun fast{cursor, mode.block, u->unpacked_size, mode.done, budget};
                lz_linear_run(u, &fast, bit_limit);
                if (fast.cursor != cursor) {
                    cursor = fast.cursor;
                    wp += fast.done - mode.done;
                    mode.done = fast.done;
                    budget = fast.budget;
                    bit_count = 0;
                }
                // The last symbols go through the window: they may pass the entry's end.
                if (mode.done > mode.last_start)
                    end_block_mode(u, &mode);
            } else if (!u->careful) {
                LzRun fast{cursor, wp, budget, fresh};
                lz_fast_run(u, &fast, bit_limit);
                if (fast.wp != wp || fast.cursor != cursor) {
                    cursor = fast.cursor;
                    wp = fast.wp;
                    budget = fast.budget;
                    bit_count = 0;
                }
            }
            need_bits(15);
            uint32_t s = decode(&u->main_table);
            if (__builtin_expect(s < 256, 1)) {
                if (mode.block)
                    mode.block[mode.done++] = uint8_t(s);
                else
                    window[wp] = uint8_t(s);
                ++wp;
                --budget;
                continue;
            }
            uint32_t length, distance;
            if (s >= uint32_t(kSymbolMatch)) {
                need_bits(36);
                uint32_t i = s - kSymbolMatch;
                length = kLengthBase[i] + 3 + extra(kLengthBits[i]);
                uint32_t j = decode(&u->dist_table);
                distance = kDistanceBase[j] + 1 + extra(kDistanceBits[j]);
                length += far_bonus(distance);
                u->last_length = length;
                u->last_dist = distance;
            } else if (s == uint32_t(kSymbolRepeatMatch)) {
                length = u->last_length;
                distance = u->last_dist;
            } else if (s < uint32_t(kSymbolShortMatch)) {
                need_bits(20);
                distance = u->old_dist[(u->old_dist_counter - (s - 256)) & 3];
                uint32_t r = decode(&u->repeat_table);
                length = kLengthBase[r] + 2 + extra(kLengthBits[r]) +
                         uint32_t(distance >= kBonusDistance1) + far_bonus(distance);
                u->last_length = length;
                u->last_dist = distance;
            } else if (s < uint32_t(kSymbolNewTables)) {
                need_bits(6);
                uint32_t i = s - kSymbolShortMatch;
                distance = kShortDistanceBase[i] + 1 + extra(kShortDistanceBits[i]);
                length = 2;
                u->last_length = length;
                u->last_dist = distance;
            } else {
                tables = true;
                break;
            }
            remember_distance(u, distance);
            budget -= length;
            uint32_t before = wp;
            if (mode.block) {
                copy_in_block(u, mode, length, distance);
                mode.done += length;
                wp = (wp + length) & kWindowMask;
                if (wp < before)
                    fresh = false;
            } else {
                copy_match(window, &wp, length, distance, &fresh);
            }
            // A match across the window's end leaves wp small: stop the run, the literals'
            // bound no longer holds.
            if (wp < before)
                break;
        } while (budget >= 0 && cursor < bit_limit);
        if (wp == kWindowSize) {  // the run ended with a literal in the window's last byte
            wp = 0;
            fresh = false;
        }
        int64_t produced = start - budget;
        left -= produced;
        room -= uint32_t(produced);
        if (tables) {
            save();
            read_code_tables(u);
            load();
        }
    }
    save();
    end_block_mode(u, &mode);
}

}  // namespace

void build_decode_table(const uint8_t* lengths, DecodeTable* t, uint32_t count) {
    uint32_t per_length[16] = {};
    for (uint32_t i = 0; i < count; ++i)
        per_length[lengths[i] & 15]++;
    per_length[0] = 0;
    t->limit[0] = 0;
    t->position[0] = 0;
    uint32_t next[16] = {};
    uint64_t n = 0;
    for (int len = 1; len < 16; ++len) {
        n = 2 * (n + per_length[len]);
        uint64_t m = n << (15 - len);
        t->limit[len] = uint32_t(m > 0xFFFF ? 0xFFFF : m);
        t->position[len] = t->position[len - 1] + per_length[len - 1];
        next[len] = t->position[len];
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = lengths[i] & 15;
        if (len != 0)
            t->symbols[next[len]++] = uint16_t(i);
    }
    t->symbol_count = count;

    // The quick table. Below kQuickBits bits every limit is a multiple of 2^(16 - length), so
    // a code that short covers whole prefixes: those from the previous length's limit up to its
    // own (all the rest when its limit is the clamped 0xFFFF, which every 16-bit value with the
    // lowest bit clear is below). Longer codes and values beyond every limit use the search.
    // A code fills a run of 2^(kQuickBits - length) entries, each run starting on its size.
    constexpr uint32_t kSize = 1u << kQuickBits;
    uint32_t p = 0;
    for (uint32_t len = 1; len <= uint32_t(kQuickBits) && p < kSize; ++len) {
        uint32_t end = t->limit[len] >= 0xFFFF ? kSize : t->limit[len] >> (16 - kQuickBits);
        uint32_t step = 1u << (kQuickBits - len);
        uint32_t index =
            t->position[len] + (p >> (kQuickBits - len)) - (t->limit[len - 1] >> (16 - len));
        for (; p < end; p += step, ++index) {
            uint32_t entry = uint32_t(t->symbols[index < count ? index : 0]) << 16 | len;
            for (uint32_t k = 0; k < step; ++k)
                t->quick[p + k] = entry;
        }
    }
    for (; p < kSize; ++p)
        t->quick[p] = 0;
}

void clear_decoder(Unpack20* u) {
    std::memset(u, 0, sizeof *u);
}

void decode_entry(Unpack20* u) {
    reset_decoder(u);
    if (u->window != u->reset_window) {
        // A solid continuation in a window no reset prepared (a new extraction that did not
        // decode the entries before): give it zeros rather than whatever the block held.
        std::memset(u->window, 0, kWindowSize + kWindowSlack);
        u->reset_window = u->window;
        u->window_fresh = false;
    }
    u->output_settled = 0;
    refill_input(u, true);
    if (!u->continues_solid)
        read_code_tables(u);
    u->unpacked_left--;
    u->block_done = 0;
    main_loop(u);
    if (!u->input_overrun)
        read_trailing_tables(u);
    flush_window(u, true, false);
    u->flush_pos = u->write_pos;
}

namespace {

struct MemorySource {
    const uint8_t* data;
    uint32_t left;
};

int32_t read_memory(void* context, uint8_t* buffer, uint32_t count) {
    auto* src = static_cast<MemorySource*>(context);
    uint32_t n = count < src->left ? count : src->left;
    if (n == 0)
        return 0;
    std::memcpy(buffer, src->data, n);
    src->data += n;
    src->left -= n;
    return int32_t(n);
}

}  // namespace

uint32_t unpack20_decode_memory(Unpack20* u, uint8_t* window, const uint8_t* packed,
                                uint32_t packed_size, uint8_t* out, uint32_t out_size,
                                bool continues_solid) {
    MemorySource source{packed, packed_size};
    uint32_t written = 0;
    u->window = window;
    u->output = out;
    u->output_count = &written;
    u->output_whole = true;
    u->unpacked_size = out_size;
    u->unpacked_left = int64_t(out_size);
    u->continues_solid = continues_solid;
    u->read_packed = read_memory;
    u->read_context = &source;
    decode_entry(u);
    u->read_context = nullptr;
    u->output = nullptr;
    u->output_count = nullptr;
    u->output_whole = false;
    return written;
}
