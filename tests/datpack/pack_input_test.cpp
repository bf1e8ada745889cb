// Packing from files read in pieces: the archive must be the one packed from the same bytes in
// memory, however often the held span of the input moves, and a file that changes while it is
// packed must fail the packing instead of going in with a CRC of other bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/xorshift_bytes.h"
#include "tools/datpack/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        path = std::filesystem::temp_directory_path() /
               ("datpack_pack_input_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Entries of every kind the stream meets: text, nothing, a folder, noise that a normal archive
// stores, and a block repeated `gap` bytes later (so that a match reaches back across several
// moves of the held span; up to a little under the window's reach).
std::vector<PackEntry> sample_entries(size_t gap) {
    const Bytes block = xorshift_bytes(50000, 3);
    Bytes far = block;
    const Bytes middle = make_corpus(CorpusKind::binary, gap);
    far.insert(far.end(), middle.begin(), middle.end());
    far.insert(far.end(), block.begin(), block.end());
    std::vector<PackEntry> entries(5);
    entries[0].name = "text.txt";
    entries[0].data = make_corpus(CorpusKind::text, 60000);
    entries[1].name = "empty";
    entries[2].name = "folder";
    entries[2].is_directory = true;
    entries[3].name = "folder\\noise.bin";
    entries[3].data = xorshift_bytes(40000, 9);
    entries[4].name = "far.bin";
    entries[4].data = far;
    return entries;
}

// The same entries with their contents in files, to be read while they are packed.
std::vector<PackEntry> from_files(const std::vector<PackEntry>& entries,
                                  const std::filesystem::path& folder) {
    std::vector<PackEntry> listed = entries;
    for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].is_directory) {
            continue;
        }
        const std::filesystem::path file = folder / ("entry" + std::to_string(i));
        write_bytes(file, listed[i].data);
        listed[i].path = file.string();
        listed[i].size = listed[i].data.size();
        listed[i].data.clear();
    }
    return listed;
}

struct PieceCase {
    const char* what;
    int method;
    bool solid;
    bool password;
    bool multimedia;
    size_t read_ahead;
    size_t gap;  // between the repeated blocks (the slow methods get shorter inputs)
};

const PieceCase kPieceCases[] = {
    {"stored", 0, false, false, false, 0, 100000},
    {"fast, span moved every 4 KB, a match near the window's reach", 1, false, false, false, 4096,
     950000},
    {"lazy, solid, odd pieces", 2, true, false, false, 1000, 300000},
    {"optimal, encrypted, 64 KB pieces", 3, false, true, false, 65536, 30000},
    {"best, solid, encrypted, multimedia", 5, true, true, true, 7777, 20000},
};

class PackFromFiles : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PackFromFiles, WritesTheArchiveThatMemoryGives) {
    const PieceCase& c = GetParam();
    ScratchFolder scratch;
    const std::vector<PackEntry> entries = sample_entries(c.gap);
    PackOptions options;
    options.method = c.method;
    options.solid = c.solid;
    options.multimedia = c.multimedia;
    options.password = c.password ? "secret" : "";
    const Bytes expected = pack_archive(entries, options);
    ASSERT_FALSE(expected.empty());

    options.read_ahead = c.read_ahead;
    MemorySink sink;
    std::vector<PackedContents> packed;
    std::string error;
    ASSERT_TRUE(
        pack_archive_into(&sink, from_files(entries, scratch.path), options, &packed, &error))
        << error;
    EXPECT_TRUE(sink.bytes == expected)
        << c.what << ": " << sink.bytes.size() << " bytes, " << expected.size() << " expected";
    ASSERT_EQ(packed.size(), entries.size());
    EXPECT_EQ(packed[4].size, entries[4].data.size());
}

INSTANTIATE_TEST_SUITE_P(Table, PackFromFiles, ::testing::ValuesIn(kPieceCases),
                         [](const ::testing::TestParamInfo<PieceCase>& info) {
                             return "m" + std::to_string(info.param.method) +
                                    (info.param.solid ? "_solid" : "") +
                                    (info.param.password ? "_encrypted" : "");
                         });

struct ChangedCase {
    const char* what;
    int64_t listed_minus_actual;  // the size listed against the file's size
    int method;
    const char* message;  // a part of the error
};

const ChangedCase kChangedCases[] = {
    {"shrunk, stored", 100, 0, "became shorter"},
    {"shrunk, packed", 100, 3, "became shorter"},
    {"grew, stored", -1, 0, "grew"},
    {"grew, packed", -5000, 1, "grew"},
};

TEST(PackFromFiles, AFileThatChangesSizeFailsThePacking) {
    ScratchFolder scratch;
    const Bytes contents = make_corpus(CorpusKind::text, 30000);
    write_bytes(scratch.path / "changing.txt", contents);
    for (const ChangedCase& c : kChangedCases) {
        PackEntry e;
        e.name = "changing.txt";
        e.path = (scratch.path / "changing.txt").string();
        e.size =
            static_cast<uint64_t>(static_cast<int64_t>(contents.size()) + c.listed_minus_actual);
        PackOptions options;
        options.method = c.method;
        MemorySink sink;
        std::string error;
        EXPECT_FALSE(pack_archive_into(&sink, {e}, options, nullptr, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("changing.txt"), std::string::npos) << c.what << ": " << error;
    }
}

TEST(PackFromFiles, AMissingFileFailsThePackingNamingIt) {
    PackEntry e;
    e.name = "gone";
    e.path = "/nonexistent/datpack/gone.bin";
    e.size = 10;
    MemorySink sink;
    std::string error;
    EXPECT_FALSE(pack_archive_into(&sink, {e}, PackOptions{}, nullptr, &error));
    EXPECT_NE(error.find("gone.bin"), std::string::npos) << error;
}

}  // namespace
