// The datpack program: commands, exit statuses, and extraction that never leaves its folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "tools/datpack/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one run left behind, copied out of its output files, so a later run in the same test does
// not change it. status is -1 when the shell did not exit normally.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file; tests that must
// tell the two apart also call exists.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// lstat looks at the name itself, so a symbolic link counts as existing even if its target is
// gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gives each test a new folder of its own, so archive names can be reused between tests, and runs
// the real program through the shell to see its exit status and both output streams.
class DatpackProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "datpack_prog_XXXXXX";
        // mkdtemp replaces the X characters in pattern with the name it chose, so dir_ can be set
        // only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The path stands in single quotes, here and in quoted, so neither the temporary folder
        // nor a test's file name may contain one.
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Runs datpack with arguments (already quoted for the shell); whole_command: args is the
    // whole command line, datpack's path and environment settings included.
    Outcome datpack(const std::string& args, bool whole_command = false) {
        // Both streams are caught in dot files inside the test's folder and overwritten by the
        // next run.
        const std::string out = dir_ + "/.stdout";
        const std::string err = dir_ + "/.stderr";
        const std::string program =
            whole_command ? std::string() : std::string("'") + DATPACK_BINARY + "' ";
        // The redirections end the line, so in a command made of several parts they apply to the
        // last one, which has to be datpack for its output to be caught.
        const std::string command = program + args + " >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        // system returns a wait status, not an exit code; the macros take the code out of it.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string quoted(const std::string& name) const { return "'" + path(name) + "'"; }

    // A failed ASSERT in a helper ends the helper, not the test that called it, so the test would
    // go on without the archive.
    void write_archive(const std::string& name, const std::vector<PackEntry>& entries,
                       const PackOptions& options = {}) {
        std::string error;
        ASSERT_TRUE(pack_archive_to_file(path(name), entries, options, &error)) << error;
    }

    std::string dir_;
};

PackEntry entry(const std::string& name, const std::string& text) {
    PackEntry e;
    e.name = name;
    e.data.assign(text.begin(), text.end());
    return e;
}

TEST_F(DatpackProgram, TestsTheRealFixtures) {
    const std::string fixtures = std::string(SARVENITH_FIXTURES_DIR) + "/rar/";
    // One file stands for the whole set: without it the test is skipped, not failed, so a checkout
    // that lacks the archives still passes.
    if (!exists(fixtures + "rar20-normal-m5.rar")) {
        GTEST_SKIP() << "real RAR fixtures not present in " << fixtures;
    }
    const struct {
        const char* file;
        const char* summary;
    } kFixtures[] = {{"rar20-normal-m5.rar", "5 passed, 0 failed"},
                     {"rar20-solid-m5.rar", "2 passed, 0 failed"},
                     {"rar20-stored-comments.rar", "2 passed, 0 failed"}};
    for (const auto& f : kFixtures) {
        const Outcome r = datpack("t '" + fixtures + f.file + "'");
        EXPECT_EQ(r.status, 0) << f.file << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(f.summary), std::string::npos) << f.file << "\n" << r.out;
    }
    const Outcome list = datpack("l '" + fixtures + "rar20-normal-m5.rar'");
    EXPECT_EQ(list.status, 0);
    // This fixes the end of a listing line: eight lowercase hex digits of CRC, two spaces, then
    // the stored name with its backslash.
    EXPECT_NE(list.out.find("cfb109c8  exe\\test.exe"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("18349"), std::string::npos) << list.out;
}

TEST_F(DatpackProgram, ExtractRefusesNamesThatLeaveTheFolder) {
    // The names cover a parent step, a root written with either separator, a drive letter with and
    // without a root, and parent steps hidden behind a harmless first folder, again with either
    // separator.
    const char* kHostile[] = {"..\\evil1.txt",     "\\evil2.txt", "/evil3.txt",
                              "C:\\evil4.txt",     "c:evil5.txt", "ok\\..\\..\\evil6.txt",
                              "ok/../../evil7.txt"};
    // The good entry shares the archive with the hostile ones, so the test also shows that
    // refusing a name does not undo or prevent the extraction of an acceptable one.
    std::vector<PackEntry> entries = {entry("ok\\good.txt", "good")};
    for (const char* name : kHostile) {
        entries.push_back(entry(name, "evil"));
    }
    write_archive("hostile.rar", entries);
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    const Outcome r = datpack("x " + quoted("hostile.rar") + " -o " + quoted("out"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(read_text(path("out/ok/good.txt")), "good");
    // Each name is looked for in three places: beside the output folder, where a parent step would
    // lead, inside it, where a name stripped of its prefix would land, and at the root of the file
    // system.
    for (int i = 1; i <= 7; ++i) {
        const std::string leaf = "evil" + std::to_string(i) + ".txt";
        EXPECT_FALSE(exists(path(leaf))) << leaf;
        EXPECT_FALSE(exists(path("out/" + leaf))) << leaf;
        EXPECT_FALSE(exists("/" + leaf)) << leaf;
    }
    size_t refusals = 0;
    // Counts the word by searching again one character after each hit, so seven hostile names must
    // give seven refusals.
    for (size_t at = r.err.find("refused"); at != std::string::npos;
         at = r.err.find("refused", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(refusals, 7u) << r.err;
    EXPECT_NE(r.out.find("1 extracted, 7 failed"), std::string::npos) << r.out;
}

TEST_F(DatpackProgram, ExtractDoesNotFollowSymbolicLinks) {
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("outside").c_str(), 0777), 0);
    write_bytes(path("outside/target.txt"), "keep");
    // Two links wait in the output folder: one in the place of a folder that an entry's path goes
    // through, one in the place of the file that an entry would write.
    ASSERT_EQ(symlink(path("outside").c_str(), path("out/link").c_str()), 0);
    ASSERT_EQ(symlink(path("outside/target.txt").c_str(), path("out/file.txt").c_str()), 0);
    write_archive("links.rar", {entry("link\\new.txt", "through a folder link"),
                                entry("file.txt", "through a file link")});
    const Outcome kept = datpack("x " + quoted("links.rar") + " -o " + quoted("out"));
    EXPECT_EQ(kept.status, 1);
    EXPECT_FALSE(exists(path("outside/new.txt")));
    EXPECT_EQ(read_text(path("outside/target.txt")), "keep");
    // -f replaces the link itself, never the file it points at.
    const Outcome forced = datpack("x " + quoted("links.rar") + " -f -o " + quoted("out"));
    EXPECT_EQ(forced.status, 1) << "the folder link still refuses";
    EXPECT_FALSE(exists(path("outside/new.txt")));
    EXPECT_EQ(read_text(path("outside/target.txt")), "keep");
    // read_text follows links, so the new text here together with the unchanged target above shows
    // that file.txt is now a file of its own.
    EXPECT_EQ(read_text(path("out/file.txt")), "through a file link");
}

TEST_F(DatpackProgram, ExtractOverwritesOnlyWithForce) {
    write_archive("a.rar", {entry("a.txt", "new")});
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    write_bytes(path("out/a.txt"), "old");
    // Keeping a file is what was asked for, not a failure.
    const Outcome kept = datpack("x " + quoted("a.rar") + " -o " + quoted("out"));
    EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_NE(kept.out.find("0 extracted, 0 failed, 1 skipped"), std::string::npos) << kept.out;
    EXPECT_EQ(read_text(path("out/a.txt")), "old");
    // -f stands after the -o value here and before it in the symbolic link test; both orders have
    // to work.
    EXPECT_EQ(datpack("x " + quoted("a.rar") + " -o " + quoted("out") + " -f").status, 0);
    EXPECT_EQ(read_text(path("out/a.txt")), "new");
}

TEST_F(DatpackProgram, ExitStatusesAndMessages) {
    PackOptions locked;
    locked.password = "right";
    write_archive("locked.rar", {entry("secret.txt", std::string(5000, 's') + "tail")}, locked);
    write_archive("plain.rar", {entry("data\\flare\\FLARE5.raw", "sprite bytes")});
    write_bytes(path("not-an-archive.txt"), "just some text, not RAR");
    // A damaged copy: one byte of the packed data flipped.
    std::string damaged = read_text(path("plain.rar"));
    // The archive ends with the packed data of its one entry, so the third byte from the end lies
    // there and the headers stay valid. XOR with a value other than zero is sure to change the
    // byte.
    damaged[damaged.size() - 3] ^= 0x55;
    write_bytes(path("damaged.rar"), damaged);

    // The rows run in order in one folder. An unknown command, a missing ARCHIVE and an unknown
    // option give status 2; the other failures in the table give 1.
    const struct {
        std::string args;
        int status;
        const char* text;  // expected in stdout or stderr
    } kRuns[] = {
        {"t " + quoted("missing.rar"), 1, "missing.rar"},
        {"t " + quoted("not-an-archive.txt"), 1, "not a RAR archive"},
        {"t " + quoted("locked.rar") + " -p right", 0, "1 passed, 0 failed"},
        {"t " + quoted("locked.rar") + " -p wrong", 1, "FAILED secret.txt"},
        {"t " + quoted("locked.rar"), 1, "give -p PASSWORD"},
        {"t " + quoted("damaged.rar"), 1, "0 passed, 1 failed"},
        {"x " + quoted("damaged.rar") + " -o " + quoted("out"), 1, "1 failed"},
        {"p " + quoted("plain.rar") + " nothere", 1, "has no entry 'nothere'"},
        {"p " + quoted("locked.rar") + " secret.txt -p wrong", 1, "wrong password"},
        {"l " + quoted("plain.rar"), 0, "data\\flare\\FLARE5.raw"},
        {"a " + quoted("new.rar") + " " + quoted("no-such-file"), 1, "no-such-file"},
        {"a " + quoted("new.rar") + " -p " + std::string(255, 'k') + " " +
             quoted("not-an-archive.txt"),
         1, "password is longer"},
        {"l " + quoted("plain.rar"), 0, "1 entry\n"},
        {"t " + quoted("."), 1, "is a directory"},
        {"x " + quoted(".") + " -o " + quoted("out"), 1, "is a directory"},
        {"a " + quoted(".") + " " + quoted("not-an-archive.txt"), 1, "is a directory"},
        {"z " + quoted("plain.rar"), 2, "unknown command"},
        {"t", 2, "no ARCHIVE"},
        {"a " + quoted("new.rar") + " -m9 x", 2, "unknown option"},
        {"--help", 0, "casual look"},
    };
    for (const auto& run : kRuns) {
        const Outcome r = datpack(run.args);
        EXPECT_EQ(r.status, run.status) << run.args << "\n" << r.out << r.err;
        // Both streams are joined before the search, so a row does not fix which of them carries
        // the text.
        EXPECT_NE((r.out + r.err).find(run.text), std::string::npos) << run.args << "\n"
                                                                     << r.out << r.err;
    }
}

TEST_F(DatpackProgram, PrintWritesTheEntryBytes) {
    std::string raw;
    for (int i = 0; i < 3000; ++i) {
        // 7 and 256 share no factor, so the 3000 bytes run through all 256 values, zero, line feed
        // and carriage return included. Any text conversion on the way to stdout would show.
        raw += static_cast<char>(i * 7);
    }
    write_archive("sprites.rar", {entry("data\\flare\\FLARE5.raw", raw)});
    // The entry is asked for with other letter case and with slashes in place of backslashes, and
    // must still be found.
    const Outcome r = datpack("p " + quoted("sprites.rar") + " 'DATA/flare/flare5.RAW'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, raw);
}

// a, then l, t and x with the program alone: folders recursively, names relative to the folder
// with backslashes, directory entries, solid and encrypted.
TEST_F(DatpackProgram, CreatesWhatItExtracts) {
    ASSERT_EQ(mkdir(path("src").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("src/sub").c_str(), 0777), 0);
    const Bytes text = make_corpus(CorpusKind::text, 30000);
    write_bytes(path("src/a.txt"), std::string(text.begin(), text.end()));
    // b.txt repeats bytes 100 to 8999 of a.txt, so the solid stream has something to refer back to
    // across files.
    write_bytes(path("src/sub/b.txt"), std::string(text.begin() + 100, text.begin() + 9000));
    write_bytes(path("src/sub/empty"), "");
    const Bytes pcm = make_pcm16(20000, 2, 5);
    write_bytes(path("music.raw"), std::string(pcm.begin(), pcm.end()));

    // The inputs are named by their place inside src, so the listing has sub\b.txt and extraction
    // puts a.txt directly in back.
    ASSERT_EQ(datpack("a " + quoted("all.rar") + " -m5 -s -p pw " + quoted("src")).status, 0);
    const Outcome list = datpack("l " + quoted("all.rar"));
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("sub\\b.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("solid,encrypted"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("dir"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" m5 "), std::string::npos) << list.out;
    EXPECT_EQ(datpack("t " + quoted("all.rar") + " -p pw").status, 0);
    ASSERT_EQ(datpack("x " + quoted("all.rar") + " -p pw -o " + quoted("back")).status, 0);
    EXPECT_EQ(read_text(path("back/a.txt")), read_text(path("src/a.txt")));
    EXPECT_EQ(read_text(path("back/sub/b.txt")), read_text(path("src/sub/b.txt")));
    EXPECT_TRUE(exists(path("back/sub/empty")));

    // -n sets the stored name, which need not match the file's own: music.raw goes in as
    // data\music.raw and is printed by that name.
    ASSERT_EQ(
        datpack("a " + quoted("music.rar") + " -mm -n 'data\\music.raw' " + quoted("music.raw"))
            .status,
        0);
    const Outcome music = datpack("p " + quoted("music.rar") + " 'data\\music.raw'");
    EXPECT_EQ(music.status, 0);
    EXPECT_EQ(music.out, read_text(path("music.raw")));
}

// Counts line feeds, so a last line without one is not counted.
size_t line_count(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Reads a little-endian number from the highest byte down: the bytes 34 12 give 0x12, then 0x12 <<
// 8 | 0x34 = 0x1234. The cast matters where char is signed, since 0x80 would otherwise spread ones
// over the upper bits.
uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<uint8_t>(b[at + i]);
    }
    return v;
}

// The first entry of an archive of ours: its header and packed data, after the 7-byte signature
// and the 13-byte main header.
std::string first_entry_block(const std::string& archive) {
    // The block starts at 7 + 13 = 20. Its header size is the 2 bytes at offset 5 (25 in the
    // archive) and its packed size the 4 bytes at offset 7 (27). A 37-byte header with 11 bytes of
    // data gives a block of 48.
    return archive.substr(20, le(archive, 25, 2) + le(archive, 27, 4));
}

// An entry's file time as the DOS stamp datpack stores: 2026-03-04 05:06:08 local time.
constexpr uint32_t kDosTime = (46u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u;

// a on an archive that is there: its entries stay, a new file of the same name replaces one.
// A normal archive's entries are carried over as they were packed, a solid one is repacked
// (and stays solid); encrypted entries need the password.
TEST_F(DatpackProgram, AddKeepsAndReplacesEntries) {
    // carried says whether the block of a.txt must turn up unchanged in the new archive. The
    // second run uses another method than the first in all three rows, so a repacked entry would
    // not pass for a carried one by using the same settings.
    const struct {
        const char* what;
        const char* first_options;
        const char* then_options;
        bool carried;
    } kRows[] = {
        {"normal", "-m3", "-m5", true},
        {"solid", "-m3 -s", "-m2", false},
        {"encrypted", "-m3 -p pw", "-m1 -p pw", true},
    };
    const Bytes text = make_corpus(CorpusKind::text, 20000);
    // a.txt and c.txt overlap in bytes 5000 to 8999 of the corpus, while b.txt is short and
    // differs between the two folders, so its text tells which version survived.
    const std::string a_text(text.begin(), text.begin() + 9000);
    const std::string c_text(text.begin() + 5000, text.end());
    ASSERT_EQ(mkdir(path("first").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("then").c_str(), 0777), 0);
    write_bytes(path("first/a.txt"), a_text);
    write_bytes(path("first/b.txt"), "first b");
    write_bytes(path("then/b.txt"), "second b");
    write_bytes(path("then/c.txt"), c_text);
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        const std::string archive = std::string(row.what) + ".rar";
        ASSERT_EQ(datpack("a " + quoted(archive) + " " + row.first_options + " " + quoted("first"))
                      .status,
                  0);
        const std::string before = read_text(path(archive));
        const Outcome added =
            datpack("a " + quoted(archive) + " " + row.then_options + " " + quoted("then"));
        ASSERT_EQ(added.status, 0) << added.err;

        const std::string after = read_text(path(archive));
        // The first entry is a.txt, which the second folder does not replace, so its block is the
        // one to look for.
        EXPECT_EQ(after.find(first_entry_block(before)) != std::string::npos, row.carried);
        const Outcome list = datpack("l " + quoted(archive));
        // Two entries were there and two came in, but b.txt replaces its namesake, which leaves
        // three.
        EXPECT_NE(list.out.find("3 entries"), std::string::npos) << list.out;
        // The password for reading back is taken from the row's own options, so a row states it in
        // one place.
        const std::string password = std::strstr(row.then_options, "-p") != nullptr ? " -p pw" : "";
        const std::string out = std::string("out-") + row.what;
        ASSERT_EQ(datpack("x " + quoted(archive) + password + " -o " + quoted(out)).status, 0);
        // Comparing with == inside EXPECT_TRUE keeps thousands of characters out of the message
        // when it fails; the short b.txt is printed in full.
        EXPECT_TRUE(read_text(path(out + "/a.txt")) == a_text);
        EXPECT_EQ(read_text(path(out + "/b.txt")), "second b");
        EXPECT_TRUE(read_text(path(out + "/c.txt")) == c_text);
    }
}

// Every way `a` can fail leaves the archive that was there as it was, no temporary file
// behind, one line on stderr and exit status 1.
TEST_F(DatpackProgram, AddFailuresLeaveTheArchiveAlone) {
    PackOptions locked;
    locked.password = "pw";
    write_bytes(path("new.txt"), "new entry");
    const struct {
        const char* what;
        const char* env;
        const char* args;  // after the archive
        bool encrypted;
        bool damaged;
        const char* text;
    } kRows[] = {
        {"written archive damaged", "DATPACK_DAMAGE_WRITTEN_ARCHIVE=1 ", "-m0", false, false,
         "new.txt: CRC32 error"},
        {"encrypted entries, no password", "", "", true, false, "needs its password"},
        {"encrypted entries, other password", "", "-p other", true, false,
         "password does not open it"},
        {"old archive damaged", "", "", false, true, "does not read back"},
        {"new without -f", "", "--new", false, false, "only with -f"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        // The archive is written anew for each row, so a row does not depend on what the one
        // before it left.
        write_archive("old.rar", {entry("old.txt", std::string(3000, 'o') + "end")},
                      row.encrypted ? locked : PackOptions{});
        if (row.damaged) {
            std::string bytes = read_text(path("old.rar"));
            // The second byte from the end belongs to the packed data of the single entry, so its
            // header still reads correctly and the damage shows when the entry is unpacked.
            bytes[bytes.size() - 2] ^= 0x55;
            write_bytes(path("old.rar"), bytes);
        }
        const std::string before = read_text(path("old.rar"));
        // The row's environment setting has to stand before the program's path, as the shell
        // expects, so the test builds the whole command itself. With an empty env the command
        // starts with the path.
        const Outcome r = datpack(std::string(row.env) + "'" + DATPACK_BINARY + "' a " +
                                      quoted("old.rar") + " " + row.args + " " + quoted("new.txt"),
                                  true);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_EQ(read_text(path("old.rar")), before);
        DIR* dir = opendir(dir_.c_str());
        ASSERT_NE(dir, nullptr);
        // The archive lies directly in dir_, so a temporary file written beside it would appear in
        // this listing. The folder's own name has an underscore after datpack and is not listed in
        // any case.
        while (const dirent* d = readdir(dir)) {
            EXPECT_EQ(std::string(d->d_name).find("datpack-"), std::string::npos) << d->d_name;
        }
        closedir(dir);
    }
}

// Bytes after the last entry that are no block header, or an entry whose packed size was
// enlarged so that it hides what follows: the walk meets a block header that fails its CRC, so
// t, l and x fail and say how many bytes no entry accounts for. After an end-of-archive block
// l and x only warn.
TEST_F(DatpackProgram, BytesNoEntryAccountsForAreReported) {
    write_archive("clean.rar", {entry("a.txt", "first entry"), entry("b.txt", "second entry")});
    const std::string clean = read_text(path("clean.rar"));
    write_bytes(path("appended.rar"), clean + std::string(1234, '\x5a'));
    // The first entry's packed size grown by the second entry's block, its checksum made valid.
    std::string enlarged = clean;
    // Adds all that follows the first block to its packed size. If clean has 118 bytes and the
    // first block 48, then 118 - 20 - 48 = 50, the length of the second block, is added.
    const uint32_t packed = le(clean, 27, 4) + static_cast<uint32_t>(clean.size()) - 20 -
                            static_cast<uint32_t>(first_entry_block(clean).size());
    // Writes the size back in little-endian order, the lowest byte at 27.
    for (int i = 0; i < 4; ++i) {
        enlarged[27 + i] = static_cast<char>(packed >> (8 * i));
    }
    const uint32_t header_size = le(clean, 25, 2);
    // A header's checksum is the low 16 bits of the CRC32 over the header without its own first
    // two bytes, hence the start at 22 and the length less 2. Without a new one the walk would
    // stop at the first entry instead of stepping over the second.
    const uint32_t crc = crc32_of(enlarged.data() + 22, header_size - 2) & 0xFFFF;
    enlarged[20] = static_cast<char>(crc);
    enlarged[21] = static_cast<char>(crc >> 8);
    // The first entry now reaches to the end of the old archive, so the 40 added bytes are the
    // first thing after it, and 40 is the count the messages must give.
    write_bytes(path("enlarged.rar"), enlarged + std::string(40, '\x11'));
    // An end-of-archive block ends the walk; what follows it is no entry either.
    std::string end = std::string("\0\0\x7B\x00\x40\x07\x00", 7);
    const uint32_t end_crc = crc32_of(end.data() + 2, 5) & 0xFFFF;
    end[0] = static_cast<char>(end_crc);
    end[1] = static_cast<char>(end_crc >> 8);
    write_bytes(path("ended.rar"), clean + end + "junk!");

    const struct {
        const char* archive;
        const char* command;
        int status;
        const char* text;  // on stderr; "" for none
    } kRows[] = {
        {"clean.rar", "t", 0, ""},
        {"clean.rar", "l", 0, ""},
        {"appended.rar", "t", 1, "1234 bytes after the last entry are not an entry"},
        {"appended.rar", "l", 1, "1234 bytes after the last entry"},
        {"appended.rar", "x", 1, "1234 bytes after the last entry"},
        {"enlarged.rar", "t", 1, "40 bytes after the last entry are not an entry"},
        {"enlarged.rar", "l", 1, "40 bytes after the last entry"},
        {"ended.rar", "l", 0, "ended.rar: 5 bytes after the last entry"},
        {"ended.rar", "t", 1, "5 bytes after the last entry"},
    };
    for (const auto& row : kRows) {
        // x alone gets an output folder, and -f so that files from an earlier row do not get in
        // the way.
        const std::string args = std::string(row.command) + " " + quoted(row.archive) +
                                 (row.command[0] == 'x' ? " -f -o " + quoted("out") : "");
        const Outcome r = datpack(args);
        EXPECT_EQ(r.status, row.status) << args << "\n" << r.out << r.err;
        // An undamaged archive must leave stderr empty. The case needs its own check, since
        // searching for an empty text succeeds on any output.
        if (*row.text == '\0') {
            EXPECT_EQ(r.err, "") << args;
        } else {
            EXPECT_NE(r.err.find(row.text), std::string::npos) << args << "\n" << r.err;
        }
    }
}

// x writes a file only once its CRC passed: a damaged entry leaves no file (and a file of its
// name already there as it was); the others are written with their stored times.
TEST_F(DatpackProgram, ExtractKeepsOnlyCheckedFilesWithTheirTimes) {
    PackEntry good = entry("good.txt", "checked bytes");
    good.dos_time = kDosTime;
    // Method 0 stores the bytes as they are, so a position near the end of the archive can be
    // matched to a byte of bad.txt.
    PackOptions stored;
    stored.method = 0;
    write_archive("two.rar", {good, entry("bad.txt", std::string(200, 'b'))}, stored);
    std::string bytes = read_text(path("two.rar"));
    bytes[bytes.size() - 5] ^= 0x55;  // inside bad.txt, which is stored
    write_bytes(path("two.rar"), bytes);
    ASSERT_EQ(mkdir(path("kept").c_str(), 0777), 0);
    // The file that is already there has the damaged entry's name. The run uses -f, so its text
    // survives because the CRC failed and not because existing files are kept.
    write_bytes(path("kept/bad.txt"), "mine");

    // fresh is not created beforehand, so x also has to make the output folder itself.
    for (const char* folder : {"fresh", "kept"}) {
        SCOPED_TRACE(folder);
        const Outcome r = datpack("x " + quoted("two.rar") + " -f -o " + quoted(folder));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("bad.txt: CRC"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not written"), std::string::npos) << r.err;
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_EQ(read_text(path(std::string(folder) + "/good.txt")), "checked bytes");
        struct stat st;
        ASSERT_EQ(stat(path(std::string(folder) + "/good.txt").c_str(), &st), 0);
        struct tm local;
        const time_t mtime = st.st_mtime;
        // The stored stamp is local time, so the file's time is turned back into local fields
        // before it is compared.
        localtime_r(&mtime, &local);
        // The stamp counts years from 1980, struct tm from 1900, so 46 becomes 126. Months count
        // from 1 in the stamp and from 0 here, so 3 becomes 2, and the stamp's seconds go in twos,
        // so 4 becomes 8.
        EXPECT_EQ(local.tm_year, 126);
        EXPECT_EQ(local.tm_mon, 2);
        EXPECT_EQ(local.tm_mday, 4);
        // The time of day is compared as one number of seconds, 18000 + 360 + 8 = 18368.
        EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 5 * 3600 + 6 * 60 + 8);
    }
    EXPECT_FALSE(exists(path("fresh/bad.txt")));
    EXPECT_EQ(read_text(path("kept/bad.txt")), "mine");
}

// An archive that cannot be opened gets its one error line: no columns, no tally.
TEST_F(DatpackProgram, NoColumnsOrTallyWithoutAnArchive) {
    // The same rule has to hold for all three commands that read an archive: stdout stays empty
    // and the reason goes to stderr.
    for (const char* command : {"l ", "t ", "x "}) {
        const Outcome r = datpack(command + quoted("missing.rar"));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_NE(r.err.find("cannot open"), std::string::npos) << command << r.err;
    }
}

// x writes each file to a temporary name beside it and renames it only once complete: on a
// disk that fills (here a file-size limit) the file that was there stays, no fragment is left,
// and a second x extracts what the first could not.
TEST_F(DatpackProgram, ExtractOnAFullDiskKeepsWhatWasThere) {
    PackOptions stored;
    stored.method = 0;
    std::string big;
    for (int i = 0; i < 200000; ++i) {
        big += static_cast<char>(i * 131 + i / 7);
    }
    // small.txt comes first and fits under the limit, so it must be there although the entry after
    // it fails.
    write_archive("big.rar", {entry("small.txt", "small"), entry("big.bin", big)}, stored);
    for (const char* folder : {"kept", "fresh"}) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(mkdir(path(folder).c_str(), 0777), 0);
    }
    write_bytes(path("kept/big.bin"), "the user's file");
    const struct {
        const char* folder;
        const char* force;
        const char* big_after;  // "" for no file
    } kRows[] = {{"kept", " -f", "the user's file"}, {"fresh", "", ""}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.folder);
        // 64 blocks: 32 or 64 KB depending on the shell, well below big.bin.
        const Outcome r = datpack("ulimit -f 64; '" + std::string(DATPACK_BINARY) + "' x " +
                                      quoted("big.rar") + row.force + " -o " + quoted(row.folder),
                                  true);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("big.bin: cannot write"), std::string::npos) << r.err;
        EXPECT_EQ(read_text(path(std::string(row.folder) + "/small.txt")), "small");
        const std::string after = path(std::string(row.folder) + "/big.bin");
        // In fresh there must be no file at all. The comparison of contents below cannot show
        // that, since read_text gives the same empty string for a missing file.
        EXPECT_EQ(exists(after), *row.big_after != '\0');
        EXPECT_EQ(read_text(after), row.big_after);
        DIR* dir = opendir(path(row.folder).c_str());
        ASSERT_NE(dir, nullptr);
        while (const dirent* d = readdir(dir)) {
            EXPECT_EQ(std::string(d->d_name).find("datpack-"), std::string::npos) << d->d_name;
        }
        closedir(dir);
    }
    // This run goes without -f: a fragment left under the name big.bin would be kept as an
    // existing file, and the comparison would fail. small.txt is there already, and skipping it
    // does not spoil the status.
    const Outcome again = datpack("x " + quoted("big.rar") + " -o " + quoted("fresh"));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(read_text(path("fresh/big.bin")) == big);
}

// Damage in the headers is damage for every command: t fails, x names the entry and exits 1,
// a refuses and changes nothing. An end-of-archive block after the last entry is no damage.
TEST_F(DatpackProgram, DamagedHeadersAreNamed) {
    write_archive("clean.rar", {entry("a.txt", "first entry"), entry("text.txt", "second entry"),
                                entry("c.txt", "third entry")});
    const std::string clean = read_text(path("clean.rar"));
    // Offset of the second block, counted from the start of the archive: the 20 bytes of signature
    // and main header plus the whole first block.
    const size_t second = 20 + first_entry_block(clean).size();
    // Makes the checksum of the block at the given offset valid again after an edit. It trusts the
    // size field at offset 5, so that field must be correct before the call.
    auto reseal = [](std::string* b, size_t at) {
        const uint32_t size = le(*b, at + 5, 2);
        const uint32_t crc = crc32_of(b->data() + at + 2, size - 2) & 0xFFFF;
        (*b)[at] = static_cast<char>(crc);
        (*b)[at + 1] = static_cast<char>(crc >> 8);
    };
    std::string main_size = clean;
    // The main header starts at 7, so its size field is at 12 and 13. Flipping the top bit of the
    // high byte adds 32768 to it.
    main_size[13] ^= static_cast<char>(0x80);  // 13 -> 32781
    std::string type = clean;
    // The block type is the third byte of a block. The checksum is left as it was, so it no longer
    // fits the header.
    type[second + 2] = 0x76;
    std::string name = clean;
    // A file header's name starts 32 bytes in, and index 5 of text.txt is the t after the dot. The
    // entry can still be named in the message, though its header fails the check.
    name[second + 32 + 5] ^= 0x01;  // text.txt -> text.uxt
    std::string folder = clean;
    // Sets the bits that mark a folder while the entry keeps its packed data. The header is
    // resealed afterwards, so its CRC passes and the contradiction itself has to be noticed.
    folder[second + 3] |= static_cast<char>(0xE0);
    reseal(&folder, second);
    std::string end = std::string("\0\0\x7B\x00\x40\x07\x00", 7);
    reseal(&end, 0);
    const struct {
        const char* what;
        std::string bytes;
        int status;  // of t, x and a alike
        const char* text;
    } kRows[] = {
        {"main header size", main_size, 1, "main header or a block header"},
        {"block type", type, 1, "main header or a block header"},
        {"name", name, 1, "the file header fails its CRC"},
        {"folder with data", folder, 1, "a folder entry that holds data"},
        {"end-of-archive block", clean + end, 0, ""},
    };
    write_bytes(path("new.txt"), "new");
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        write_bytes(path("d.rar"), row.bytes);
        // The order matters: a comes last because it succeeds on the end-of-archive row and
        // rewrites d.rar, while t and x leave the archive as the row gave it.
        for (const char* command : {"t", "x", "a"}) {
            SCOPED_TRACE(command);
            const std::string tail = *command == 'x'   ? " -f -o " + quoted("out")
                                     : *command == 'a' ? " " + quoted("new.txt")
                                                       : "";
            const Outcome r = datpack(std::string(command) + " " + quoted("d.rar") + tail);
            EXPECT_EQ(r.status, row.status) << r.out << r.err;
            // The last row's text is empty and so is found in any output; for that row the exit
            // status is the whole check.
            EXPECT_NE((r.out + r.err).find(row.text), std::string::npos) << r.out << r.err;
            if (*command == 'a' && row.status != 0) {
                EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r.err;
                EXPECT_TRUE(read_text(path("d.rar")) == row.bytes);
            }
        }
    }
}

// a matches names as the README says (letter case and \ or / aside, "_" is a character of its
// own); two inputs of one entry name make one entry and a warning; a symbolic link as ARCHIVE
// is followed and stays a link; what is not a regular file is read only when asked; an empty
// file is packed with a warning.
TEST_F(DatpackProgram, AddNamesLinksAndInputs) {
    write_bytes(path("tone.wav"), "tone");
    write_bytes(path("other.wav"), "other");
    ASSERT_EQ(datpack("a " + quoted("s.rar") + " -n 'sub\\tone.wav' " + quoted("tone.wav")).status,
              0);
    // If the underscore were treated as a separator or a wildcard, this would replace sub\tone.wav
    // instead of adding a second entry.
    ASSERT_EQ(datpack("a " + quoted("s.rar") + " -n sub_tone.wav " + quoted("other.wav")).status,
              0);
    // This name differs from the first in letter case and separator alone, so it replaces that
    // entry, and the listing then shows the new spelling.
    ASSERT_EQ(datpack("a " + quoted("s.rar") + " -n 'SUB/TONE.WAV' " + quoted("other.wav")).status,
              0);
    const Outcome listed = datpack("l " + quoted("s.rar"));
    EXPECT_NE(listed.out.find("SUB/TONE.WAV"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("sub_tone.wav"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("sub\\tone.wav"), std::string::npos) << listed.out;

    ASSERT_EQ(mkdir(path("A").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("B").c_str(), 0777), 0);
    write_bytes(path("A/f.txt"), "lower");
    write_bytes(path("B/F.TXT"), "upper");
    // Both folders hold the same name but for letter case. That is a warning and not a failure:
    // the status stays 0 and the archive lists one entry.
    const Outcome twice =
        datpack("a " + quoted("twice.rar") + " " + quoted("A") + " " + quoted("B"));
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_NE(twice.err.find("both make entry 'F.TXT'"), std::string::npos) << twice.err;
    EXPECT_NE(datpack("l " + quoted("twice.rar")).out.find("1 entry\n"), std::string::npos);

    ASSERT_EQ(mkdir(path("real").c_str(), 0777), 0);
    ASSERT_EQ(datpack("a " + quoted("real/data.rar") + " " + quoted("tone.wav")).status, 0);
    // The target is a relative path, which is resolved from the folder that holds the link and not
    // from the current one.
    ASSERT_EQ(symlink("real/data.rar", path("link.rar").c_str()), 0);
    ASSERT_EQ(datpack("a " + quoted("link.rar") + " " + quoted("other.wav")).status, 0);
    struct stat st;
    // lstat describes the link itself; stat would follow it and report a regular file. Renaming a
    // new archive onto link.rar would have replaced the link, so its survival and the second entry
    // in real/data.rar belong together.
    ASSERT_EQ(lstat(path("link.rar").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(datpack("l " + quoted("real/data.rar")).out.find("2 entries"), std::string::npos);

    // /dev/zero has no end, so the refusal has to come before its contents are read. No archive
    // may be left behind either.
    const Outcome device = datpack("a " + quoted("z.rar") + " -n z /dev/zero");
    EXPECT_EQ(device.status, 1);
    EXPECT_NE(device.err.find("not a regular file"), std::string::npos) << device.err;
    EXPECT_FALSE(exists(path("z.rar")));
    // The pipe puts another command before datpack, hence the whole command line. The shell's exit
    // status is that of the last command in a pipe, here datpack.
    const Outcome pipe = datpack("head -c 5000 /dev/zero | '" + std::string(DATPACK_BINARY) +
                                     "' a " + quoted("z.rar") + " --any-file -n z /dev/stdin",
                                 true);
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    // The expected text is built from a count, because a literal made of zero bytes would end at
    // the first one.
    EXPECT_EQ(datpack("p " + quoted("z.rar") + " z").out, std::string(5000, '\0'));

    write_bytes(path("empty.txt"), "");
    const Outcome empty = datpack("a " + quoted("e.rar") + " " + quoted("empty.txt"));
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.err.find("'" + path("empty.txt") + "' is empty"), std::string::npos)
        << empty.err;
}

// Names go to the terminal with their control bytes escaped, in every command that prints them.
TEST_F(DatpackProgram, NamesAreEscaped) {
    // The name holds a carriage return, an escape sequence that clears the screen, a line feed,
    // and the bytes C2 9B, which are the UTF-8 form of a control character beyond ASCII.
    const std::string hostile = "evil\r\x1b[2Jname\n\xc2\x9b.txt";
    PackEntry damaged = entry(hostile, "bytes");
    write_archive("names.rar", {entry(hostile, "bytes")});
    for (const char* command : {"l", "t", "x"}) {
        SCOPED_TRACE(command);
        const std::string tail = *command == 'x' ? " -o " + quoted("out") : "";
        const Outcome r = datpack(std::string(command) + " " + quoted("names.rar") + tail);
        const std::string all = r.out + r.err;
        // An escaped byte is written as \x and two capital hex digits, so the carriage return
        // becomes \x0D, while printable characters such as [2J stay as they are.
        EXPECT_NE(all.find("evil\\x0D\\x1B[2Jname\\x0A\\xC2\\x9B.txt"), std::string::npos) << all;
        // The line feed is left out of this check because the program's own output lines end with
        // it.
        for (char c : {'\r', '\x1b'}) {
            EXPECT_EQ(all.find(c), std::string::npos) << all;
        }
    }
}

}  // namespace
