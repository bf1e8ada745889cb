// The datpack program: commands, exit statuses, and extraction that never leaves its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/datpack/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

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

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class DatpackProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "datpack_prog_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Runs datpack with arguments (already quoted for the shell).
    Outcome datpack(const std::string& args) {
        const std::string out = dir_ + "/.stdout";
        const std::string err = dir_ + "/.stderr";
        const std::string command =
            std::string("'") + DATPACK_BINARY + "' " + args + " >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string quoted(const std::string& name) const { return "'" + path(name) + "'"; }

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
    EXPECT_NE(list.out.find("cfb109c8  exe\\test.exe"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("18349"), std::string::npos) << list.out;
}

TEST_F(DatpackProgram, ExtractRefusesNamesThatLeaveTheFolder) {
    const char* kHostile[] = {"..\\evil1.txt",     "\\evil2.txt", "/evil3.txt",
                              "C:\\evil4.txt",     "c:evil5.txt", "ok\\..\\..\\evil6.txt",
                              "ok/../../evil7.txt"};
    std::vector<PackEntry> entries = {entry("ok\\good.txt", "good")};
    for (const char* name : kHostile) {
        entries.push_back(entry(name, "evil"));
    }
    write_archive("hostile.rar", entries);
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    const Outcome r = datpack("x " + quoted("hostile.rar") + " -o " + quoted("out"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(read_text(path("out/ok/good.txt")), "good");
    for (int i = 1; i <= 7; ++i) {
        const std::string leaf = "evil" + std::to_string(i) + ".txt";
        EXPECT_FALSE(exists(path(leaf))) << leaf;
        EXPECT_FALSE(exists(path("out/" + leaf))) << leaf;
        EXPECT_FALSE(exists("/" + leaf)) << leaf;
    }
    size_t refusals = 0;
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
    EXPECT_EQ(read_text(path("out/file.txt")), "through a file link");
}

TEST_F(DatpackProgram, ExtractOverwritesOnlyWithForce) {
    write_archive("a.rar", {entry("a.txt", "new")});
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    write_bytes(path("out/a.txt"), "old");
    EXPECT_EQ(datpack("x " + quoted("a.rar") + " -o " + quoted("out")).status, 1);
    EXPECT_EQ(read_text(path("out/a.txt")), "old");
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
    damaged[damaged.size() - 3] ^= 0x55;
    write_bytes(path("damaged.rar"), damaged);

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
        {"z " + quoted("plain.rar"), 2, "unknown command"},
        {"t", 2, "no ARCHIVE"},
        {"a " + quoted("new.rar") + " -m9 x", 2, "unknown option"},
        {"--help", 0, "casual look"},
    };
    for (const auto& run : kRuns) {
        const Outcome r = datpack(run.args);
        EXPECT_EQ(r.status, run.status) << run.args << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(run.text), std::string::npos) << run.args << "\n"
                                                                     << r.out << r.err;
    }
}

TEST_F(DatpackProgram, PrintWritesTheEntryBytes) {
    std::string raw;
    for (int i = 0; i < 3000; ++i) {
        raw += static_cast<char>(i * 7);
    }
    write_archive("sprites.rar", {entry("data\\flare\\FLARE5.raw", raw)});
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
    write_bytes(path("src/sub/b.txt"), std::string(text.begin() + 100, text.begin() + 9000));
    write_bytes(path("src/sub/empty"), "");
    const Bytes pcm = make_pcm16(20000, 2, 5);
    write_bytes(path("music.raw"), std::string(pcm.begin(), pcm.end()));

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

    ASSERT_EQ(
        datpack("a " + quoted("music.rar") + " -mm -n 'data\\music.raw' " + quoted("music.raw"))
            .status,
        0);
    const Outcome music = datpack("p " + quoted("music.rar") + " 'data\\music.raw'");
    EXPECT_EQ(music.status, 0);
    EXPECT_EQ(music.out, read_text(path("music.raw")));
}

}  // namespace
