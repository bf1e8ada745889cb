// The real archives of ../shared/fixtures/rar, made by the real archiver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/walk.h"

namespace {

// Holds the extract and walk functions to a table of known sizes and CRC-32s for real archives.
// One test extracts each listed entry by name; the others walk whole archives and collect what the
// callback receives in a WalkResult, reached through the untyped user pointer. The comparisons run
// after the walk has returned. Where the archive directory is absent, the tests are skipped.
const std::string kFixtures = std::string(SARVENITH_FIXTURES_DIR) + "/rar/";

struct Expected {
    const char* archive;
    const char* entry;
    uint32_t size;
    uint32_t crc;
};

// The file entries of every fixture, as its table lists them.
const Expected kEntries[] = {
    {"rar20-normal-m5.rar", "exe\\test.exe", 45056, 0xCFB109C8},
    {"rar20-normal-m5.rar", "jpg\\test.jpg", 40372, 0x088814E3},
    {"rar20-normal-m5.rar", "????.txt", 15498, 0x9BD160FA},
    {"rar20-solid-m5.rar", "p5.bin", 16384, 0x10751ABA},
    {"rar20-solid-m5.rar", "p5_solid.bin", 16384, 0x10751ABA},
    {"rar20-stored-comments.rar", "FILE1.TXT", 7, 0x7A197DBA},
    {"rar20-stored-comments.rar", "FILE2.TXT", 7, 0x785FC3E3},
};

class FixturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a missing
        // directory shows as a skip, not as failed extractions.
        if (!std::filesystem::is_directory(kFixtures)) {
            GTEST_SKIP() << "no real RAR archives at " << kFixtures;
        }
        archive_set_log_path(nullptr);
    }
};

// Parallel vectors: index i stands for the same entry in all three, in the order of the callbacks.
struct WalkResult {
    std::vector<std::string> names;
    std::vector<uint32_t> crcs;
    std::vector<ArchiveEntryStatus> statuses;
};

bool remember(void* user, const ArchiveInfo&, const ArchiveEntry& entry,
              const unsigned char* contents, ArchiveEntryStatus status, const char*) {
    auto* r = static_cast<WalkResult*>(user);
    r->names.push_back(entry.name);
    r->statuses.push_back(status);
    // An entry passed without contents still records a CRC, 0, which keeps the three vectors in
    // step.
    r->crcs.push_back(contents ? crc32_of(contents, entry.unpacked_size) : 0);
    return true;
}

}  // namespace

TEST_F(FixturesTest, EveryEntryExtracts) {
    for (const Expected& e : kEntries) {
        std::string path = kFixtures + e.archive;
        unsigned char* buffer = nullptr;
        uint32_t size = 0;
        // ASSERT leaves the test on failure, so the buffer is read and freed only after a result
        // of 1.
        ASSERT_EQ(archive_extract(&buffer, &size, e.entry, path.c_str(), nullptr), 1)
            << e.archive << ": " << e.entry;
        EXPECT_EQ(size, e.size) << e.entry;
        EXPECT_EQ(crc32_of(buffer, size), e.crc) << e.entry;
        std::free(buffer);
    }
}

TEST_F(FixturesTest, WalkDecodesEveryEntry) {
    for (const char* archive :
         {"rar20-normal-m5.rar", "rar20-solid-m5.rar", "rar20-stored-comments.rar"}) {
        WalkResult r;
        std::string path = kFixtures + archive;
        ASSERT_EQ(archive_walk(path.c_str(), nullptr, true, remember, &r),
                  ArchiveWalkResult::complete)
            << archive;
        for (ArchiveEntryStatus s : r.statuses)
            EXPECT_EQ(s, ArchiveEntryStatus::ok) << archive;
        for (const Expected& e : kEntries) {
            if (std::string(e.archive) != archive)
                continue;
            // Catches a listed entry that the walk did not report; without the flag the inner loop
            // would compare nothing and pass.
            bool found = false;
            for (size_t i = 0; i < r.names.size(); ++i) {
                if (r.names[i] == e.entry) {
                    found = true;
                    EXPECT_EQ(r.crcs[i], e.crc) << e.entry;
                }
            }
            EXPECT_TRUE(found) << e.entry;
        }
    }
}

// A wrong password on unencrypted entries changes nothing; the directories of the normal
// archive come first.
TEST_F(FixturesTest, DirectoriesAndOrder) {
    WalkResult r;
    std::string path = kFixtures + "rar20-normal-m5.rar";
    ASSERT_EQ(archive_walk(path.c_str(), "unused", false, remember, &r),
              ArchiveWalkResult::complete);
    // Two directories plus the three files kEntries lists for this archive; as an ASSERT it also
    // guards the indexing below.
    ASSERT_EQ(r.names.size(), 5u);
    EXPECT_EQ(r.names[0], "exe");
    EXPECT_EQ(r.names[1], "jpg");
    EXPECT_EQ(r.names[2], "exe\\test.exe");
}
