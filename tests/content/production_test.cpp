// The default production that the build generates (build/production), checked with the programs
// a user has: datpack tests the archive, the player checks the production and prints its
// timeline; a second run of the generator gives the same bytes; and `make install`'s rules put a
// production in place that the installed player finds by itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path binary_dir = SARVENITH_BINARY_DIR;
const fs::path production = binary_dir / "production";
const fs::path icons = binary_dir / "icons";

struct CommandResult {
    int status;
    std::string output;
};

// Runs a shell command, standard error joined to the output.
CommandResult run(const std::string& command) {
    CommandResult result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::vector<char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() /
                   ("sarvenith_production_test_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class GeneratedProduction : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(production / "data.dat"))
            GTEST_FAIL() << "no generated production in " << production << ": build it first";
    }
};

TEST_F(GeneratedProduction, ArchiveTestsCleanAndPlayerFindsNothingWrong) {
    CommandResult test =
        run((binary_dir / "bin/datpack").string() + " t " + quoted(production / "data.dat"));
    EXPECT_EQ(test.status, 0) << test.output;
    CommandResult check = run("cd " + quoted(production) + " && " +
                              (binary_dir / "bin/sarvenith").string() + " --check");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("check: nothing wrong"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("wrong:"), std::string::npos) << check.output;
}

// Every extraction from a solid archive decodes it from its start: the loading picture comes
// first and the music last, so no picture or model waits for the music to be decoded.
TEST_F(GeneratedProduction, LoadingPictureFirstMusicLastUnderFortyMegabytes) {
    CommandResult list =
        run((binary_dir / "bin/datpack").string() + " l " + quoted(production / "data.dat"));
    ASSERT_EQ(list.status, 0) << list.output;
    std::vector<std::string> lines;
    std::istringstream in(list.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[1].find("data\\load\\loading.jpg"), std::string::npos) << lines[1];
    EXPECT_NE(lines[lines.size() - 2].find(".wav"), std::string::npos) << lines[lines.size() - 2];
    for (size_t i = 2; i < lines.size() - 1; ++i)
        EXPECT_NE(lines[i].find("solid"), std::string::npos) << lines[i];
    EXPECT_LT(fs::file_size(production / "data.dat"), 40u * 1000 * 1000);
}

TEST_F(GeneratedProduction, TimelineUsesAllTenTypesAndEveryObjectCommand) {
    CommandResult listing = run("cd " + quoted(production) + " && " +
                                (binary_dir / "bin/sarvenith").string() + " --print-timeline");
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::set<std::string> types;
    std::set<int> object_codes;
    std::string current;
    std::istringstream in(listing.output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "entry") {
            int index;
            words >> index >> current;
            types.insert(current);
        } else if (word == "command" && current == "Object") {
            double index, start, end, code;
            words >> index >> start >> end >> code;
            object_codes.insert(int(code));
        }
    }
    EXPECT_EQ(types, (std::set<std::string>{"Null", "Flash", "FadeFromWhite", "FadeToWhite",
                                            "FadeFromBlack", "FadeToBlack", "Object", "FlareFX",
                                            "TextWriter", "RTT"}));
    EXPECT_EQ(object_codes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// No clock, seeded randomness, one thread: a second run writes the same bytes.
TEST_F(GeneratedProduction, SecondRunOfTheGeneratorGivesTheSameBytes) {
    fs::path dir = scratch("again");
    CommandResult generate = run((binary_dir / "bin/sarvenith-generate").string() + " --quiet " +
                                 quoted(dir / "production") + " " + quoted(dir / "icons"));
    ASSERT_EQ(generate.status, 0) << generate.output;
    for (const char* name : {"conf.dat", "data.dat"})
        EXPECT_TRUE(read_file(dir / "production" / name) == read_file(production / name)) << name;
    for (const char* name : {"sarvenith-16.png", "sarvenith-32.png", "sarvenith-48.png"})
        EXPECT_TRUE(read_file(dir / "icons" / name) == read_file(icons / name)) << name;
    fs::remove_all(dir);
}

// The width and height of a PNG file, from its header.
std::pair<int, int> png_size(const fs::path& path) {
    std::vector<char> bytes = read_file(path);
    if (bytes.size() < 24 || std::string(bytes.data() + 1, 3) != "PNG")
        return {0, 0};
    auto big_endian = [&](size_t at) {
        return int((uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) |
                   (uint8_t(bytes[at + 2]) << 8) | uint8_t(bytes[at + 3]));
    };
    return {big_endian(16), big_endian(20)};
}

TEST_F(GeneratedProduction, InstalledPlayerPlaysTheInstalledProductionWithoutDir) {
    fs::path stage = scratch("install");
    CommandResult install = run("DESTDIR=" + quoted(stage) + " cmake --install " +
                                quoted(binary_dir) + " --prefix /usr/local");
    ASSERT_EQ(install.status, 0) << install.output;
    fs::path prefix = stage / "usr/local";
    for (const char* file : {"bin/sarvenith", "libexec/sarvenith/sarvenith-capture", "bin/datpack",
                             "share/sarvenith/production/conf.dat",
                             "share/sarvenith/production/data.dat", "share/man/man6/sarvenith.6",
                             "share/man/man1/datpack.1", "share/applications/sarvenith.desktop"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    for (int size : {16, 32, 48}) {
        std::string side = std::to_string(size);
        fs::path icon = prefix / "share/icons/hicolor" / (side + "x" + side) / "apps/sarvenith.png";
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
    // A folder without conf.dat: the installed production is the one checked.
    fs::path elsewhere = stage / "elsewhere";
    fs::create_directories(elsewhere);
    CommandResult check =
        run("cd " + quoted(elsewhere) + " && " + quoted(prefix / "bin/sarvenith") + " --check");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("check: nothing wrong"), std::string::npos) << check.output;
    // The offscreen capture, run by the installed player from libexec, renders it too.
    CommandResult frame = run("cd " + quoted(elsewhere) + " && " +
                              quoted(prefix / "bin/sarvenith") + " --frame 100 frame.png");
    EXPECT_EQ(frame.status, 0) << frame.output;
    EXPECT_EQ(png_size(elsewhere / "frame.png"), std::make_pair(640, 480)) << frame.output;
    // A folder with a script of its own keeps it.
    std::ofstream(elsewhere / "conf.dat") << "INI_01 FXTIME Flash 0 100 END_01\n";
    CommandResult local = run("cd " + quoted(elsewhere) + " && " +
                              quoted(prefix / "bin/sarvenith") + " --print-timeline");
    EXPECT_NE(local.output.find("entry 0 Flash 0 100"), std::string::npos) << local.output;
    EXPECT_EQ(local.output.find("Object"), std::string::npos) << local.output;
    fs::remove_all(stage);
}

}  // namespace
