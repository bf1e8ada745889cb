// Round trips of inputs that once made the packer write archives that extract short: every
// level, with and without multimedia blocks, solid (with a second entry behind the input) and
// encrypted. Each archive is read back through the one-pass walk (what datpack t uses) and
// every entry must come back byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "archive/extract.h"
#include "archive/walk.h"
#include "tests/support/xorshift_bytes.h"
#include "tools/datpack/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Noise holding one 260-byte run three times: whole at the start, cut one byte short
// near_distance before the third copy, and whole again far_distance after the start. At the
// third copy the nearest match is 259 bytes at a distance below 8 KB, which codes at most 258,
// and the far one is 260 bytes, whose length bonus lets it code 259: the parse must take
// length 259 from the far one.
Bytes near_and_far_copies(uint32_t near_distance, uint32_t far_distance) {
    const Bytes run = xorshift_bytes(260, 99);
    Bytes out = xorshift_bytes(far_distance + 600, 5);
    std::copy(run.begin(), run.end(), out.begin());
    const uint32_t near_copy = far_distance - near_distance;
    std::copy(run.begin(), run.end() - 1, out.begin() + near_copy);
    out[near_copy + 259] = static_cast<uint8_t>(run[259] ^ 0x55);
    std::copy(run.begin(), run.end(), out.begin() + far_distance);
    return out;
}

// Missing file: empty, and the row skips.
Bytes fixture(const char* name) {
    std::ifstream f(std::string(SARVENITH_FIXTURES_DIR) + "/datpack/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Input {
    const char* what;
    Bytes (*make)();
    bool is_fixture;
};

const Input kInputs[] = {
    {"headers", [] { return fixture("headers-31194.txt"); }, true},
    {"far_match", [] { return fixture("far-match-9001.bin"); }, true},
    {"copies_4000_9000", [] { return near_and_far_copies(4000, 9000); }, false},
    // The nearest distance without a bonus and the nearest with one.
    {"copies_8191_8492", [] { return near_and_far_copies(8191, 8492); }, false},
};

struct Variant {
    const char* what;
    bool multimedia;
    bool solid;
    const char* password;
};

const Variant kVariants[] = {
    {"plain", false, false, ""},
    {"mm", true, false, ""},
    {"solid", false, true, ""},
    {"password", false, false, "pw"},
    {"mm_solid_password", true, true, "secret"},
};

struct Extracted {
    std::vector<Bytes> contents;
    std::vector<ArchiveEntryStatus> status;
};

bool keep_visit(void* user, const ArchiveInfo&, const ArchiveEntry& e,
                const unsigned char* contents, ArchiveEntryStatus status, const char*) {
    Extracted* x = static_cast<Extracted*>(user);
    x->status.push_back(status);
    x->contents.emplace_back(contents, contents == nullptr ? contents : contents + e.unpacked_size);
    return true;
}

using Row = std::tuple<int, int, int>;  // input, level, variant

class PackRoundTripTable : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { archive_set_log_path(nullptr); }
};

TEST_P(PackRoundTripTable, ExtractsEveryByte) {
    const Input& input = kInputs[std::get<0>(GetParam())];
    const int level = std::get<1>(GetParam());
    const Variant& variant = kVariants[std::get<2>(GetParam())];
    const Bytes data = input.make();
    if (input.is_fixture && data.empty()) {
        GTEST_SKIP() << input.what << ": " << SARVENITH_FIXTURES_DIR
                     << "/datpack is not there (regression inputs beside the project)";
    }
    std::vector<PackEntry> entries(1);
    entries[0].name = "input";
    entries[0].data = data;
    if (variant.solid) {
        // The entry behind it decodes only if the input's stream left the decoder where the
        // packer thought it was.
        PackEntry behind;
        behind.name = "behind";
        behind.data.assign(data.begin(), data.begin() + data.size() / 3);
        entries.push_back(behind);
    }
    PackOptions options;
    options.method = level;
    options.multimedia = variant.multimedia;
    options.solid = variant.solid;
    options.password = variant.password;
    const std::string path = ::testing::TempDir() + "datpack_table_" + std::to_string(getpid()) +
                             "_" + input.what + ".rar";
    std::string error;
    ASSERT_TRUE(pack_archive_to_file(path, entries, options, &error)) << error;

    Extracted got;
    EXPECT_EQ(archive_walk(path.c_str(), variant.password, true, keep_visit, &got),
              ArchiveWalkResult::complete);
    std::remove(path.c_str());
    ASSERT_EQ(got.contents.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(got.status[i], ArchiveEntryStatus::ok) << entries[i].name;
        EXPECT_TRUE(got.contents[i] == entries[i].data) << entries[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PackRoundTripTable,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kInputs))),
                       ::testing::Range(1, 6),
                       ::testing::Range(0, static_cast<int>(std::size(kVariants)))),
    [](const ::testing::TestParamInfo<Row>& info) {
        return std::string(kInputs[std::get<0>(info.param)].what) + "_m" +
               std::to_string(std::get<1>(info.param)) + "_" +
               kVariants[std::get<2>(info.param)].what;
    });

}  // namespace
