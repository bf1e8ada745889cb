#include "archive/unpack20.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rar_builder.h"

namespace {

struct Decoder {
    // The window starts full of junk: a fresh entry must read zeros wherever it reaches back
    // before its start.
    Decoder() : u(std::make_unique<Unpack20>()), window(kWindowSize + kWindowSlack, 0xA5) {
        clear_decoder(u.get());
    }
    Bytes decode(const Bytes& stream, size_t size, bool solid = false) {
        Bytes out(size + 16);
        uint32_t n =
            unpack20_decode_memory(u.get(), window.data(), stream.data(), uint32_t(stream.size()),
                                   out.data(), uint32_t(size), solid);
        out.resize(n);
        return out;
    }
    std::unique_ptr<Unpack20> u;
    std::vector<uint8_t> window;
};

void literals(StreamWriter& s, WindowModel& m, const std::string& text) {
    for (char c : text) {
        s.literal(uint8_t(c));
        m.literal(uint8_t(c));
    }
}

}  // namespace

TEST(Unpack20, MatchAtDistanceOneRepeatsThePreviousByte) {
    StreamWriter s;
    s.lz_tables();
    s.literal('x');
    s.match(10, 1);
    Decoder d;
    EXPECT_EQ(d.decode(s.finish(), 11), text_bytes("xxxxxxxxxxx"));
}

// How many bytes a match copies: a match code adds 1 at 0x2000 and 1 more at 0x40000, an
// old-distance code adds 1 at each of 0x101, 0x2000 and 0x40000.
TEST(Unpack20, LengthBonusesByDistance) {
    struct Row {
        bool old_distance;
        uint32_t distance;
        uint32_t copied;
    };
    const Row rows[] = {
        {false, 0x1FFF, 3}, {false, 0x2000, 4}, {false, 0x3FFFF, 4}, {false, 0x40000, 5},
        {true, 0x100, 2},   {true, 0x101, 3},   {true, 0x1FFF, 3},   {true, 0x2000, 4},
        {true, 0x3FFFF, 4}, {true, 0x40000, 5}, {true, 0xFFFFF, 5},
    };
    for (const Row& r : rows) {
        StreamWriter s;
        WindowModel m;
        s.lz_tables();
        literals(s, m, "ab");
        s.match_code(0, 0, r.distance);  // base length 3
        uint32_t first =
            r.old_distance ? 3 + (r.distance >= 0x2000) + (r.distance >= 0x40000) : r.copied;
        m.copy(first, r.distance);
        if (r.old_distance) {
            literals(s, m, "c");
            s.old_distance(1, 0);  // repeat-length symbol 0: base 2
            m.copy(r.copied, r.distance);
        }
        literals(s, m, "end");
        Decoder d;
        EXPECT_EQ(d.decode(s.finish(), m.out.size()), m.out)
            << (r.old_distance ? "old distance " : "match ") << std::hex << r.distance;
        EXPECT_FALSE(d.u->overrun);
    }
}

// A new entry's window holds zeros wherever it was not written: matches reaching back before
// the start, even a whole window back (onto the byte itself), copy zeros.
TEST(Unpack20, MatchesBeforeTheStartReadZeros) {
    for (uint32_t dist : {3u, 0x1000u, 0x80000u, 0xFFFFFu, 0x100000u}) {
        StreamWriter s;
        WindowModel m;
        s.lz_tables();
        literals(s, m, "ab");
        s.match(20, dist);
        m.copy(20, dist);
        literals(s, m, "c");
        s.match(30, dist);
        m.copy(30, dist);
        Decoder d;
        EXPECT_EQ(d.decode(s.finish(), m.out.size()), m.out) << std::hex << dist;
    }
}

// An old distance before any match is 0: a whole window back, onto the byte itself, so zeros
// in a new entry, in the fast loop as in the careful one (the literals after the code make the
// stream long enough for the fast loop to take it).
TEST(Unpack20, OldDistanceBeforeAnyMatchCopiesZeros) {
    for (bool careful : {false, true}) {
        StreamWriter s;
        WindowModel m;
        s.lz_tables();
        s.old_distance(1, 5);  // repeat-length symbol 5: 7 bytes
        m.copy(7, 0);
        literals(s, m, std::string(300, 'x'));
        Decoder d;
        d.u->careful = careful;
        Bytes expected(7, 0);
        expected.insert(expected.end(), 300, 'x');
        EXPECT_EQ(d.decode(s.finish(), expected.size()), expected) << careful;
    }
}

// Symbol 256 repeats the last match and pushes its distance on the ring again: the second
// most recent distance is then the repeated one.
TEST(Unpack20, RepeatCodeRepeatsAndPushesTheDistance) {
    StreamWriter s;
    WindowModel m;
    s.lz_tables();
    literals(s, m, "abcdefghij");
    s.short_match(3);
    m.copy(2, 3);
    s.match(5, 7);
    m.copy(5, 7);
    s.repeat_last();
    m.copy(5, 7);
    s.old_distance(2, 0);
    m.copy(2, 7);
    literals(s, m, "!");
    Decoder d;
    EXPECT_EQ(d.decode(s.finish(), m.out.size()), m.out);
}

TEST(Unpack20, OldDistanceCodesPickFromTheRing) {
    const uint32_t pushed[4] = {10, 20, 30, 40};
    for (int k = 1; k <= 4; ++k) {
        StreamWriter s;
        WindowModel m;
        s.lz_tables();
        literals(s, m, "0123456789abcdefghijklmnopqrstuvwxyzABCD");
        for (uint32_t dist : pushed) {
            s.match(3, dist);
            m.copy(3, dist);
        }
        s.old_distance(k, 1);  // repeat-length symbol 1: base 3
        m.copy(3, pushed[4 - k]);
        literals(s, m, "#");
        Decoder d;
        EXPECT_EQ(d.decode(s.finish(), m.out.size()), m.out) << "symbol " << 256 + k;
    }
}

TEST(Unpack20, ShortMatchesCopyTwoBytes) {
    for (uint32_t dist :
         {1u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 192u, 193u, 256u}) {
        StreamWriter s;
        WindowModel m;
        s.lz_tables();
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += char(' ' + i % 90);
        literals(s, m, text);
        s.short_match(dist);
        m.copy(2, dist);
        literals(s, m, "|");
        Decoder d;
        EXPECT_EQ(d.decode(s.finish(), m.out.size()), m.out) << "distance " << dist;
    }
}

// A table block with the keep bit adds its lengths to the previous ones: all zeros keep the
// codes, all ones make every code one bit longer.
TEST(Unpack20, TableBlockWithKeepBit) {
    StreamWriter s;
    WindowModel m;
    s.lz_tables();
    literals(s, m, "first ");
    s.new_tables_code();
    s.lz_tables_delta(0);
    literals(s, m, "second ");
    s.match(4, 7);
    m.copy(4, 7);
    s.new_tables_code();
    s.lz_tables_delta(1);
    ASSERT_EQ(s.main_length, 10);
    literals(s, m, "third");
    s.match(6, 6);
    m.copy(6, 6);
    Decoder d;
    EXPECT_EQ(d.decode(s.finish(), m.out.size()), m.out);
}

// More than 1 MB: the window wraps and is emptied into the output in several pieces; matches
// reach back across the wrap, up to the whole window.
TEST(Unpack20, EntryLargerThanTheWindow) {
    StreamWriter s;
    WindowModel m;
    s.lz_tables();
    for (int i = 0; i < 256; ++i) {
        s.literal(uint8_t(i));
        m.literal(uint8_t(i));
    }
    while (m.out.size() < 0x140000) {
        s.match(255, 256);
        m.copy(255, 256);
        s.literal(uint8_t(m.out.size()));
        m.literal(uint8_t(m.out.size()));
    }
    for (uint32_t dist : {0xFFFFFu, 0x100000u, 0x80001u, 0x12345u}) {
        s.match(200, dist);
        m.copy(200, dist);
    }
    Decoder d;
    Bytes out = d.decode(s.finish(), m.out.size());
    ASSERT_EQ(out.size(), m.out.size());
    EXPECT_TRUE(out == m.out);
}

// Once the window has wrapped, the bytes just ahead of the write position are a window back
// and a match at the longest distances reads them, right after copies that move 8 or 16 bytes
// at a time past their end (short and long, near and far, and a run of one byte).
TEST(Unpack20, FarMatchesReadTheBytesAheadAfterWideCopies) {
    struct Row {
        uint32_t length, distance;
    };
    const Row copies[] = {{3, 64}, {13, 16}, {5, 9}, {17, 300}, {4, 1}, {3, 3}, {40, 20}};
    StreamWriter s;
    WindowModel m;
    s.lz_tables();
    for (int i = 0; i < 256; ++i) {
        s.literal(uint8_t(i * 7));
        m.literal(uint8_t(i * 7));
    }
    while (m.out.size() < 0x108000) {
        s.match(255, 251);
        m.copy(255, 251);
        s.literal(uint8_t(m.out.size()));
        m.literal(uint8_t(m.out.size()));
    }
    for (const Row& c : copies) {
        for (uint32_t back = 0; back < 18; ++back) {
            s.match(c.length, c.distance);
            m.copy(c.length, c.distance);
            s.match(5, kWindowSize - back);
            m.copy(5, kWindowSize - back);
            s.literal(uint8_t(back));
            m.literal(uint8_t(back));
        }
    }
    Decoder d;
    Bytes out = d.decode(s.finish(), m.out.size());
    ASSERT_EQ(out.size(), m.out.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], m.out[i]) << "at " << i;
}

TEST(Unpack20, SolidEntryReachesIntoThePreviousOne) {
    StreamWriter first, second;
    WindowModel m;
    first.lz_tables();
    literals(first, m, "hello, solid world");
    size_t first_size = m.out.size();
    // The second entry starts without tables: it keeps the first one's.
    second.match(5, 18);
    m.copy(5, 18);
    literals(second, m, "!");
    Decoder d;
    EXPECT_EQ(d.decode(first.finish(), first_size),
              Bytes(m.out.begin(), m.out.begin() + first_size));
    EXPECT_EQ(d.decode(second.finish(), m.out.size() - first_size, true),
              Bytes(m.out.begin() + first_size, m.out.end()));
}

// In multimedia mode the bytes go to the channels in turn; a table block that lowers the
// channel count below the current channel restarts at channel 0; a normal table block
// returns to LZ mode with the window intact.
TEST(Unpack20, MultimediaChannelsInTurn) {
    StreamWriter s;
    s.lz_tables();
    s.literal('L');
    s.new_tables_code();
    s.audio_tables(3);
    AudioChannel model[4] = {};
    int32_t cross = 0;
    Bytes expected = {'L'};
    int channel = 0;
    for (int i = 0; i < 70; ++i) {
        int symbol = (i * 53 + 7) % 256;
        s.audio_symbol(symbol);
        expected.push_back(predict_audio_byte(&model[channel], &cross, uint8_t(symbol)));
        channel = (channel + 1) % 3;
    }
    ASSERT_EQ(channel, 1);
    s.audio_symbol(5);  // channel 1
    expected.push_back(predict_audio_byte(&model[1], &cross, 5));
    s.audio_symbol(kAudioSymbolNewTables);  // now at channel 2
    s.audio_tables(2);
    for (int i = 0; i < 5; ++i) {
        s.audio_symbol(200 + i);
        expected.push_back(predict_audio_byte(&model[i % 2], &cross, uint8_t(200 + i)));
    }
    s.audio_symbol(kAudioSymbolNewTables);
    s.lz_tables();
    s.match(3, uint32_t(expected.size()));  // back to the 'L'
    for (size_t i = 0; i < 3; ++i)
        expected.push_back(expected[i]);
    Decoder d;
    Bytes out = d.decode(s.finish(), expected.size());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(d.u->channels, 2);
}

// The 32nd byte of a channel adapts its weights; bytes of the other channel do not count.
TEST(Unpack20, MultimediaAdaptationCountsPerChannel) {
    StreamWriter s;
    s.lz_tables();
    s.new_tables_code();
    s.audio_tables(2);
    for (int i = 0; i < 63; ++i)
        s.audio_symbol(i % 2 ? 0 : 9);
    Decoder d;
    Bytes out = d.decode(s.finish(), 63);
    ASSERT_EQ(out.size(), 63u);
    EXPECT_EQ(d.u->audio.channels[0].bytes_done, 32u);
    EXPECT_EQ(d.u->audio.channels[1].bytes_done, 31u);
    // Channel 0 adapted (its sums were cleared); channel 1 did not yet.
    for (uint32_t e : d.u->audio.channels[0].errors)
        EXPECT_EQ(e, 0u);
    uint32_t channel1 = 0;
    for (uint32_t e : d.u->audio.channels[1].errors)
        channel1 += e;
    EXPECT_GT(channel1, 0u);
}

// Long multimedia runs for every channel count, with weights that adapt and rotations cut
// short by table codes: bytes and every channel's state as the byte-at-a-time predictor gives.
TEST(Unpack20, MultimediaRunsMatchTheBytePredictor) {
    for (int channels = 1; channels <= 4; ++channels) {
        StreamWriter s;
        s.lz_tables();
        s.new_tables_code();
        AudioChannel model[4] = {};
        int32_t cross = 0;
        Bytes expected;
        int channel = 0;
        uint32_t seed = 12345u * uint32_t(channels);
        for (int block = 0; block < 3; ++block) {
            int count = block == 1 ? 4 - channels % 4 : channels;  // the middle block differs
            if (count < 1)
                count = 1;
            s.audio_tables(count);
            if (channel >= count)
                channel = 0;
            // Not a whole number of rotations: the next table code comes mid-rotation.
            int bytes = 700 + block * 37 + 1;
            for (int i = 0; i < bytes; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Mostly small corrections of either sign, now and then a large one.
                int symbol = (seed >> 16) % 16 == 0 ? int(seed >> 24) : int((seed >> 20) % 9) - 4;
                symbol &= 0xFF;
                s.audio_symbol(symbol);
                expected.push_back(predict_audio_byte(&model[channel], &cross, uint8_t(symbol)));
                channel = (channel + 1) % count;
            }
            s.audio_symbol(kAudioSymbolNewTables);
        }
        s.lz_tables();
        Decoder d;
        Bytes out = d.decode(s.finish(), expected.size());
        ASSERT_EQ(out, expected) << channels;
        EXPECT_EQ(d.u->current_channel, channel) << channels;
        EXPECT_EQ(d.u->audio.cross_delta, cross) << channels;
        for (int k = 0; k < 4; ++k) {
            const AudioChannel& got = d.u->audio.channels[k];
            EXPECT_EQ(std::memcmp(&got, &model[k], sizeof got), 0) << channels << " " << k;
            EXPECT_EQ(got.bytes_done, model[k].bytes_done) << channels << " " << k;
        }
    }
}

// A multimedia run stops at the window's end, in the middle of a rotation (a literal before
// it shifts 4 channels off the rotation too): after the wrap the bytes go on with the channel
// and the input where they stopped, as the byte-at-a-time predictor gives them.
TEST(Unpack20, MultimediaRunAcrossTheWindowEnd) {
    for (int channels : {3, 4}) {
        StreamWriter s;
        s.lz_tables();
        s.literal('L');
        s.new_tables_code();
        s.audio_tables(channels);
        AudioChannel model[4] = {};
        int32_t cross = 0;
        Bytes expected = {'L'};
        uint32_t seed = 777u * uint32_t(channels);
        for (uint32_t i = 0; i < kWindowSize + 5000; ++i) {
            seed = seed * 1103515245u + 12345u;
            int symbol = int((seed >> 20) % 9) - 4;
            symbol &= 0xFF;
            s.audio_symbol(symbol);
            expected.push_back(predict_audio_byte(&model[i % channels], &cross, uint8_t(symbol)));
        }
        Decoder d;
        Bytes out = d.decode(s.finish(), expected.size());
        ASSERT_EQ(out.size(), expected.size()) << channels;
        EXPECT_TRUE(out == expected) << channels << " channels";
    }
}

// Output that would pass the unpacked size is refused whole, and reported.
TEST(Unpack20, OverrunRefusesTheFlush) {
    StreamWriter s;
    s.lz_tables();
    s.literal('a');
    s.match(10, 1);
    Decoder d;
    static OverrunPlace seen;
    static int count;
    count = 0;
    d.u->report_overrun = [](void*, OverrunPlace p) {
        seen = p;
        ++count;
    };
    Bytes out = d.decode(s.finish(), 5);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.u->overrun);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(seen, OverrunPlace::last);
}

// Packed data that ends early: decoding stops instead of running on over stale bytes, also
// when those would be table codes for ever.
TEST(Unpack20, ExhaustedInputEnds) {
    StreamWriter s;
    s.lz_tables();
    for (int i = 0; i < 50; ++i) {
        s.new_tables_code();
        s.lz_tables();
    }
    Bytes stream = s.finish(0);
    // Repeat the stream's bytes so that stale buffer contents look like more table blocks.
    Decoder d;
    Bytes out = d.decode(stream, 100000);
    EXPECT_TRUE(out.size() < 100000);
    EXPECT_TRUE(d.u->input_overrun);

    for (size_t size :
         {size_t(0), size_t(1), size_t(3), size_t(100), size_t(9000), size_t(20000)}) {
        std::mt19937 rng{static_cast<unsigned>(size)};
        Bytes junk(size);
        for (auto& b : junk)
            b = uint8_t(rng());
        Decoder j;
        Bytes o = j.decode(junk, 3000000);
        EXPECT_LT(o.size(), 3000000u) << size;
    }
}

namespace {

// The code length search as a fixed binary search over the limits.
uint32_t reference_length(const DecodeTable& t, uint32_t b) {
    const uint32_t* l = t.limit;
    if (b < l[8]) {
        if (b < l[4]) {
            if (b < l[2])
                return b < l[1] ? 1 : 2;
            return b < l[3] ? 3 : 4;
        }
        if (b < l[6])
            return b < l[5] ? 5 : 6;
        return b < l[7] ? 7 : 8;
    }
    if (b < l[12]) {
        if (b < l[10])
            return b < l[9] ? 9 : 10;
        return b < l[11] ? 11 : 12;
    }
    if (b < l[14])
        return b < l[13] ? 13 : 14;
    return 15;
}

}  // namespace

// The quick table gives what the search over the limits gives, for every 16-bit input and
// for complete, incomplete and over-full sets of lengths; canonical codes decode to their
// symbols.
TEST(Unpack20, DecodeTableQuickPathMatchesTheSearch) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        uint8_t lengths[kMainCodes];
        int count = round % 3 == 0 ? kMainCodes : round % 3 == 1 ? 19 : 48;
        for (int i = 0; i < count; ++i) {
            int r = int(rng() % 20);
            lengths[i] = uint8_t(round % 2 ? (r < 4 ? 0 : r % 16) : (r < 15 ? 15 - r % 6 : 0));
        }
        if (round == 0) {
            for (int i = 0; i < count; ++i)
                lengths[i] = uint8_t(i < 15 ? i + 1 : i == 15 ? 15 : 0);
        }
        auto t = std::make_unique<DecodeTable>();
        build_decode_table(lengths, t.get(), uint32_t(count));
        for (uint32_t b = 0; b < 0x10000; b += 2) {
            uint32_t quick = t->quick[b >> (16 - kQuickBits)];
            uint32_t len = reference_length(*t, b);
            if (quick == 0) {
                // The decoder's search for these starts past the quick table's lengths.
                ASSERT_GT(len, uint32_t(kQuickBits)) << round << " " << b;
                continue;
            }
            uint32_t n = t->position[len] + ((b - t->limit[len - 1]) >> (16 - len));
            if (n >= t->symbol_count)
                n = 0;
            ASSERT_EQ(quick & 0xFF, len) << round << " " << b;
            ASSERT_EQ(quick >> 16, t->symbols[n]) << round << " " << b;
        }
        uint16_t codes[kMainCodes];
        make_canonical_codes(lengths, count, codes);
        // Over-full sets have no prefix code: check only the ones within the Kraft sum.
        uint64_t kraft = 0;
        for (int i = 0; i < count; ++i) {
            if (lengths[i])
                kraft += uint64_t(1) << (15 - lengths[i]);
        }
        if (kraft > (1u << 15))
            continue;
        for (int i = 0; i < count; ++i) {
            if (!lengths[i])
                continue;
            uint32_t b = uint32_t(codes[i]) << (16 - lengths[i]);
            uint32_t len = reference_length(*t, b);
            ASSERT_EQ(len, lengths[i]);
            uint32_t n = t->position[len] + ((b - t->limit[len - 1]) >> (16 - len));
            ASSERT_EQ(t->symbols[n], i);
        }
    }
}
