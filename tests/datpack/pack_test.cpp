// Round trips: every archive the packer writes must extract, entry by entry, through the
// archive module with passing CRCs and the original bytes.
#include "tools/datpack/pack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/walk.h"
#include "tests/support/xorshift_bytes.h"
#include "tools/datpack/stream_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(size_t n) {
    return make_corpus(CorpusKind::text, n);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// 400000 bytes of repeats with periods 1, 2, 1 and 3: zeros, "ab" pairs, 0xFF bytes and the cycle
// 0 1 2. A repeat with so short a period can be coded as a match that overlaps its own output,
// which a decoder must copy byte by byte.
Bytes runs() {
    Bytes out(200000, 0);
    for (int i = 0; i < 50000; ++i) {
        out.push_back('a');
        out.push_back('b');
    }
    out.insert(out.end(), 70000, 0xFF);
    for (int i = 0; i < 30000; ++i) {
        out.push_back(static_cast<uint8_t>(i % 3));
    }
    return out;
}

// Over 1 MB, with a block repeated a little under 1 MB later: the decoder's window wraps and
// the farthest distances and their length bonuses are used.
Bytes beyond_window() {
    // The second copy starts 200000 + 820000 = 1020000 bytes after the first, just inside a window
    // of 1048576 bytes; a much longer text between them would put the repeat out of reach.
    const Bytes block = xorshift_bytes(200000, 7);
    return concat({block, text(820000), block, make_corpus(CorpusKind::binary, 150000)});
}

// 8-bit PCM: the high bytes of 16-bit samples, so one byte channel per audio channel.
Bytes pcm8(size_t frames, int channels, uint32_t seed) {
    const Bytes wide = make_pcm16(frames, channels, seed);
    Bytes out;
    // Starting at 1 and stepping by 2 picks the second byte of each pair, which is the high one in
    // little-endian samples, so the result has half the bytes of wide.
    for (size_t i = 1; i < wide.size(); i += 2) {
        out.push_back(wide[i]);
    }
    return out;
}

PackEntry file(const std::string& name, Bytes data) {
    PackEntry e;
    e.name = name;
    e.data = std::move(data);
    return e;
}

std::vector<PackEntry> one(Bytes data) {
    return {file("data\\entry.bin", std::move(data))};
}

// Gives count small text files, then an empty one, and puts a folder entry in front, so asking for
// 120 makes 122 entries.
std::vector<PackEntry> many_small_files(int count) {
    std::vector<PackEntry> entries;
    const Bytes source = text(400000);
    uint32_t at = 0;
    for (int i = 0; i < count; ++i) {
        // Sizes lie between 40 and 3039: file 1 has 1017 bytes, file 4 has 40 + 3908 % 3000 = 948.
        const uint32_t size = 40 + (i * 977) % 3000;
        entries.push_back(file("small\\file" + std::to_string(i) + ".txt",
                               Bytes(source.begin() + at, source.begin() + at + size)));
        // The start hops around the source (0, 12345, 5040 and so on), so neighbouring files come
        // from different places. It stays below 390000, and with at most 3039 bytes taken the
        // slice ends inside the 400000 bytes.
        at = (at * 31 + 12345) % 390000;
    }
    entries.push_back(file("small\\empty.txt", {}));
    PackEntry folder;
    folder.name = "small";
    folder.is_directory = true;
    entries.insert(entries.begin(), folder);
    return entries;
}

// One row of the table. what also becomes the test's name and part of the archive's path, so two
// rows must still differ once their punctuation is turned into underscores. entries is a function,
// so a row's data is built when its test runs.
struct RoundTrip {
    const char* what;
    std::function<std::vector<PackEntry>()> entries;
    int method;
    bool solid;
    bool multimedia;
    const char* password;
};

// "pcm 2 channels" becomes pcm_2_channels behind the process id, which keeps test processes that
// run side by side from writing to one file.
std::string archive_path(const char* what) {
    std::string name = what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return ::testing::TempDir() + "datpack_" + std::to_string(getpid()) + "_" + name + ".rar";
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also flushes, so its result counts too.
    return std::fclose(f) == 0 && ok;
}

struct WalkCount {
    int ok = 0;
    int failed = 0;
};

// Tallies any status other than ok as a failure, and returns true in both cases.
bool count_visit(void* user, const ArchiveInfo&, const ArchiveEntry&, const unsigned char*,
                 ArchiveEntryStatus status, const char*) {
    WalkCount* count = static_cast<WalkCount*>(user);
    ++(status == ArchiveEntryStatus::ok ? count->ok : count->failed);
    return true;
}

class PackRoundTrip : public ::testing::TestWithParam<RoundTrip> {
protected:
    // Runs once, before the first row. The PackArchive tests are a suite of their own, so the two
    // that read archives make this call themselves.
    static void SetUpTestSuite() { archive_set_log_path(nullptr); }
};

// Packs the row's entries, then reads them back by two routes: archive_extract by name, one file
// at a time, and archive_walk over the whole archive.
TEST_P(PackRoundTrip, EveryEntryExtractsWithItsBytes) {
    const RoundTrip& row = GetParam();
    const std::vector<PackEntry> entries = row.entries();
    PackOptions options;
    options.method = row.method;
    options.solid = row.solid;
    options.multimedia = row.multimedia;
    options.password = row.password;
    const Bytes archive = pack_archive(entries, options);
    const std::string path = archive_path(row.what);
    ASSERT_TRUE(write_file(path, archive));

    for (const PackEntry& e : entries) {
        // A folder has no bytes to compare, but the walk below still visits it, which is why its
        // count is held against entries.size() with folders included.
        if (e.is_directory) {
            continue;
        }
        unsigned char* buffer = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(archive_extract(&buffer, &size, e.name.c_str(), path.c_str(), row.password), 1)
            << row.what << ": " << e.name;
        ASSERT_EQ(size, e.data.size()) << row.what << ": " << e.name;
        // An empty vector may return a null data(), which memcmp must not be given even for zero
        // bytes.
        EXPECT_TRUE(size == 0 || std::memcmp(buffer, e.data.data(), size) == 0)
            << row.what << ": " << e.name;
        std::free(buffer);
    }
    // The one-pass walk (datpack t) agrees.
    WalkCount count;
    EXPECT_EQ(archive_walk(path.c_str(), row.password, true, count_visit, &count),
              ArchiveWalkResult::complete);
    EXPECT_EQ(count.failed, 0) << row.what;
    EXPECT_EQ(count.ok, static_cast<int>(entries.size())) << row.what;
    std::remove(path.c_str());
}

// The rows combine methods 0 to 5 with solid, multimedia and password settings, and pick data for
// the edges: nothing at all, one byte, incompressible noise, a repeat near the window's reach, and
// one to four channels.
const RoundTrip kRoundTrips[] = {
    {"empty file", [] { return one({}); }, 3, false, false, ""},
    {"one byte stored", [] { return one({42}); }, 0, false, false, ""},
    {"one byte m1", [] { return one({42}); }, 1, false, false, ""},
    {"one byte m5 solid", [] { return one({42}); }, 5, true, false, ""},
    {"text m1", [] { return one(text(60000)); }, 1, false, false, ""},
    {"text m2", [] { return one(text(60000)); }, 2, false, false, ""},
    {"text m3", [] { return one(text(300000)); }, 3, false, false, ""},
    {"text m4", [] { return one(text(60000)); }, 4, false, false, ""},
    {"text m5", [] { return one(text(300000)); }, 5, false, false, ""},
    {"random bytes stay stored", [] { return one(xorshift_bytes(70000, 3)); }, 3, false, false, ""},
    // In a solid archive nothing falls back to stored: all literals.
    {"random bytes coded", [] { return one(xorshift_bytes(70000, 4)); }, 5, true, false, ""},
    {"long runs m3", [] { return one(runs()); }, 3, false, false, ""},
    {"long runs m5", [] { return one(runs()); }, 5, false, false, ""},
    {"binary m5", [] { return one(make_corpus(CorpusKind::binary, 200000)); }, 5, false, false, ""},
    {"beyond the window m3", [] { return one(beyond_window()); }, 3, false, false, ""},
    {"beyond the window m5", [] { return one(beyond_window()); }, 5, false, false, ""},
    {"pcm 1 channel", [] { return one(make_pcm16(60000, 1, 11)); }, 3, false, true, ""},
    {"pcm 2 channels", [] { return one(make_pcm16(60000, 2, 12)); }, 5, false, true, ""},
    {"pcm 3 channels", [] { return one(make_pcm16(40000, 3, 13)); }, 3, false, true, ""},
    {"pcm 8 bit 3 channels", [] { return one(pcm8(40000, 3, 19)); }, 2, false, true, ""},
    {"pcm 4 channels", [] { return one(make_pcm16(40000, 4, 14)); }, 5, false, true, ""},
    {"text and pcm switch modes",
     [] {
         // The stream has to go from text to samples and back within one entry, so both directions
         // of the switch are met.
         return one(concat({text(150000), make_pcm16(80000, 2, 15), text(150000)}));
     },
     4, false, true, ""},
    {"many small files solid", [] { return many_small_files(120); }, 3, true, false, ""},
    {"many small files solid m5 multimedia", [] { return many_small_files(120); }, 5, true, true,
     ""},
    {"many small files normal", [] { return many_small_files(120); }, 2, false, false, ""},
    {"solid mixed entries multimedia",
     [] {
         return std::vector<PackEntry>{
             file("a.txt", text(90000)), file("b.raw", make_pcm16(50000, 2, 16)),
             file("c.txt", text(30000)), file("d.raw", make_pcm16(9000, 4, 17)),
             file("e.bin", make_corpus(CorpusKind::binary, 40000))};
     },
     3, true, true, ""},
    {"encrypted even password", [] { return one(text(50000)); }, 3, false, false, "pa55word"},
    {"encrypted odd password", [] { return one(text(50001)); }, 5, false, false, "odd"},
    {"encrypted stored odd size", [] { return one(text(1001)); }, 0, false, false, "secret"},
    {"encrypted solid multimedia",
     [] {
         // The seven bytes of c.txt put a very short encrypted entry between longer ones, and
         // d.txt shows that the solid stream carries on correctly after it.
         return std::vector<PackEntry>{file("a.txt", text(20000)),
                                       file("b.raw", make_pcm16(30000, 2, 18)),
                                       file("c.txt", text(7)), file("d.txt", text(20000))};
     },
     4, true, true, "x"},
    {"encrypted many small files", [] { return many_small_files(30); }, 1, true, false,
     "twelve chars"},
};

INSTANTIATE_TEST_SUITE_P(Table, PackRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so other characters are replaced, and the results must be unique
                             // within the suite.
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// The bit stream alone: a solid continuation reuses the window, so a repeated file costs
// almost nothing, and a wrong password must not pass.
TEST(PackArchive, SolidRepeatCostsLittleAndPasswordMatters) {
    archive_set_log_path(nullptr);
    const Bytes data = text(40000);
    PackOptions options;
    options.solid = true;
    options.password = "right";
    const Bytes archive = pack_archive({file("one.txt", data), file("two.txt", data)}, options);
    // The limit is 40000 / 2 + 600 = 20600 bytes for 80000 bytes of input, so the second copy has
    // to be coded mostly as references to the first.
    EXPECT_LT(archive.size(), data.size() / 2 + 600);
    const std::string path = archive_path("solid_password");
    ASSERT_TRUE(write_file(path, archive));
    unsigned char* buffer = nullptr;
    uint32_t size = 0;
    // two.txt comes second in the solid stream, so one.txt has to be decoded before it. A failed
    // call must leave the buffer null.
    EXPECT_EQ(archive_extract(&buffer, &size, "two.txt", path.c_str(), "wrong"), 0);
    EXPECT_EQ(buffer, nullptr);
    // The name is given in capitals because lookup has to ignore letter case.
    ASSERT_EQ(archive_extract(&buffer, &size, "TWO.TXT", path.c_str(), "right"), 1);
    EXPECT_EQ(Bytes(buffer, buffer + size), data);
    std::free(buffer);
    std::remove(path.c_str());
}

// The round trips prove something only if the packer really writes every kind of symbol and
// table block the decoder knows. These entries, packed as one solid multimedia stream, make it
// write them all, and the archive holding exactly those streams extracts.
TEST(PackArchive, WritesEverySymbolClassAndTheArchiveExtracts) {
    archive_set_log_path(nullptr);
    const std::vector<PackEntry> entries = {file("text1", text(150000)),
                                            file("binary", make_corpus(CorpusKind::binary, 150000)),
                                            file("runs", runs()),
                                            file("mono8", pcm8(80000, 1, 31)),
                                            file("mono16", make_pcm16(40000, 1, 32)),
                                            file("text2", text(30000)),
                                            file("three8", pcm8(60000, 3, 33)),
                                            file("stereo16", make_pcm16(30000, 2, 34)),
                                            file("text3", text(100000))};
    Bytes all;
    for (const PackEntry& e : entries) {
        all.insert(all.end(), e.data.begin(), e.data.end());
    }
    StreamEncoder* enc = new StreamEncoder;
    stream_encoder_init(enc, all.data(), all.size(), 5, true);
    std::vector<Bytes> streams;
    size_t at = 0;
    for (const PackEntry& e : entries) {
        // The encoder holds all the entries as one block and is handed ranges of it in order: with
        // 150000 bytes in text1, binary is the range from 150000 to 300000. at != 0 is false for
        // the first entry, which starts the stream, and true for those that continue it.
        streams.push_back(stream_encode_entry(enc, at, at + e.data.size(), at != 0, false));
        at += e.data.size();
    }
    const EncoderStats s = enc->stats;
    delete enc;
    EXPECT_GT(s.literals, 0u);
    EXPECT_GT(s.matches, 0u);
    EXPECT_GT(s.short_matches, 0u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(s.old_distances[k], 0u) << "old distance " << k + 1;
    }
    EXPECT_GT(s.repeats, 0u);
    EXPECT_GT(s.lz_tables, 1u);
    // An 8-bit channel supplies one byte channel and a 16-bit channel two: mono8 gives 1, mono16
    // gives 2, three8 gives 3 and stereo16 gives 4, so all four counters have a source.
    for (int c = 0; c < 4; ++c) {
        EXPECT_GT(s.audio_tables[c], 0u) << c + 1 << " channels";
    }
    EXPECT_GT(s.kept_length_tables, 0u);

    PackOptions options;
    options.method = 5;
    options.solid = true;
    options.multimedia = true;
    const Bytes archive = pack_archive(entries, options);
    // Finding the streams byte for byte in the archive ties the counters, which came from a
    // separate encoder run, to what pack_archive wrote. That needs the same settings on both
    // sides: method 5, solid and multimedia.
    for (const Bytes& stream : streams) {
        EXPECT_NE(std::search(archive.begin(), archive.end(), stream.begin(), stream.end()),
                  archive.end());
    }
    const std::string path = archive_path("every_symbol_class");
    ASSERT_TRUE(write_file(path, archive));
    WalkCount count;
    EXPECT_EQ(archive_walk(path.c_str(), nullptr, true, count_visit, &count),
              ArchiveWalkResult::complete);
    EXPECT_EQ(count.ok, static_cast<int>(entries.size()));
    EXPECT_EQ(count.failed, 0);
    std::remove(path.c_str());
}

TEST(PackArchive, MultimediaBeatsLzOnPcm) {
    const Bytes pcm = make_pcm16(100000, 2, 21);
    const size_t lz = pack_stream(pcm.data(), pcm.size(), 5, false).size();
    const size_t mm = pack_stream(pcm.data(), pcm.size(), 5, true).size();
    // Multimedia mode must save more than a tenth: if plain coding gives 100000 bytes, 90000 is
    // already too many.
    EXPECT_LT(mm, lz * 9 / 10) << "lz " << lz << " multimedia " << mm;
}

}  // namespace
