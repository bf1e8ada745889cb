// The player as a program: under Xvfb for the window, without a display for the options that
// open none. Every run is bounded by `timeout`.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

const std::string player = std::string(SARVENITH_BINARY_DIR) + "/bin/sarvenith";
const std::string x11_window = std::string(SARVENITH_BINARY_DIR) + "/tests/x11_window";

constexpr const char* endless = "INI_01 FXTIME Null 0 100000 END_01";
constexpr const char* short_fades =
    "INI_01 FXTIME Flash 0 300 FXTIME FadeToBlack 0 300 FXTIME FadeFromWhite 300 300 END_01";
constexpr const char* title = "Sarvenith / Quendril";

bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The production folder of one test, holding conf.dat when `script` is given.
fs::path make_production(const std::string& name, const char* script) {
    fs::path dir = fs::path(SARVENITH_BINARY_DIR) / "tests" / "program" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (script)
        std::ofstream(dir / "conf.dat", std::ios::binary) << script;
    return dir;
}

int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `script` with bash as a client of `server`; the variables PLAYER, X11_WINDOW, DIR and TITLE
// are set for it. Returns the script's exit status (124 when the time ran out).
int run_script(const XvfbServer& server, const fs::path& dir, const std::string& script) {
    fs::path script_file = dir / "run.sh";
    std::ofstream(script_file) << script << "\n";
    std::string command = server.shell_environment() + "PLAYER='" + player + "' X11_WINDOW='" +
                          x11_window + "' DIR='" + dir.string() + "' TITLE='" + title +
                          "' timeout 60 bash '" + script_file.string() + "' >'" +
                          (dir / "output.txt").string() + "' 2>&1";
    return exit_status(std::system(command.c_str()));
}

std::string output_of(const fs::path& dir) {
    std::ifstream in(dir / "output.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProgramCase {
    const char* name;
    const char* screen;
    const char* conf;    // null: no conf.dat
    const char* script;  // bash, run as a client of a fresh Xvfb
    int status;
    const char* message = nullptr;  // a line the run must print
};

void PrintTo(const ProgramCase& test, std::ostream* out) {
    *out << test.name;
}

const ProgramCase program_cases[] = {
    {"FadesRunToTheEndWindowed", "1024x768x24", short_fades, R"("$PLAYER" --windowed "$DIR")", 0},
    {"FadesRunToTheEndFullScreen", "640x480x24", short_fades, R"("$PLAYER" --fullscreen "$DIR")",
     0},
    {"FullScreenWithoutSuchModeFails", "1024x768x24", endless, R"("$PLAYER" --fullscreen "$DIR")",
     255,
     "sarvenith: cannot play full screen: the display has no 640 x 480 mode of 32 bits per pixel "
     "(try --scaled or --windowed)"},
    {"FullScreenWithoutTrueColourModeFails", "640x480x16", endless,
     R"("$PLAYER" --fullscreen "$DIR")", 255,
     "sarvenith: cannot play full screen: the display has no 640 x 480 mode of 32 bits per pixel "
     "(try --scaled or --windowed)"},
    // A script that gives nothing to play is a failure, said in one line; one that gives part of
    // what it says plays that part, after one line that says why.
    {"MissingScriptFails", "1024x768x24", nullptr, R"("$PLAYER" --windowed "$DIR")", 1,
     "sarvenith: conf.dat: missing; nothing to play"},
    {"MalformedScriptFails", "1024x768x24", "FXTIME Flash 0 1000000 \x01\xff",
     R"("$PLAYER" --windowed "$DIR")", 1,
     "sarvenith: conf.dat: does not start with INI_01; nothing to play"},
    {"EmptyScriptFails", "1024x768x24", " \n", R"("$PLAYER" --windowed "$DIR")", 1,
     "sarvenith: conf.dat: is empty; nothing to play"},
    {"ScriptWithoutEntriesFails", "1024x768x24", "INI_01 END_01", R"("$PLAYER" --windowed "$DIR")",
     1, "sarvenith: conf.dat: has no entries; nothing to play"},
    {"UnfinishedScriptPlaysWhatWasRead", "1024x768x24", "INI_01 FXTIME Flash 0 300",
     R"("$PLAYER" --windowed "$DIR")", 0,
     "sarvenith: conf.dat: ends before END_01; playing the 1 entry read"},
    {"ArchiveThatIsADirectoryIsNamedOnce", "1024x768x24", short_fades,
     R"(mkdir "$DIR/data.dat" && "$PLAYER" --windowed "$DIR")", 0,
     "sarvenith: data.dat is a directory, not an archive; no picture can be read from it"},
    {"EscapeEnds", "1024x768x24", endless, R"(
"$PLAYER" --windowed "$DIR" & pid=$!
window=$("$X11_WINDOW" focused "$TITLE") || exit 90
xdotool windowfocus "$window" key a key Escape
wait $pid)",
     0},
    // Windowed: at (50, 50) with a drawable area of 640 x 480 (no window manager draws a frame
    // here, so the window's own geometry is the drawable's).
    {"WindowIsAt50And640By480", "1024x768x24", endless, R"(
"$PLAYER" --windowed "$DIR" & pid=$!
window=$("$X11_WINDOW" focused "$TITLE") || exit 90
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
xdotool windowfocus "$window" key Escape
wait $pid || exit $?
echo "$geometry" | grep -q "Position: 50,50" && echo "$geometry" | grep -q "Geometry: 640x480")",
     0},
    {"ClosingTheWindowEnds", "1024x768x24", endless, R"(
"$PLAYER" --windowed "$DIR" & pid=$!
window=$("$X11_WINDOW" focused "$TITLE") || exit 90
"$X11_WINDOW" close "$window"
wait $pid)",
     0},
    // Return answers yes: full screen; this screen has no 640 x 480 mode, so the show plays
    // scaled over the desktop's own, after one line that says so.
    {"QuestionAnsweredYesPlaysScaledWithoutTheMode", "1024x768x24", endless, R"(
"$PLAYER" "$DIR" & pid=$!
box=$("$X11_WINDOW" wait "$TITLE") || exit 90
xdotool windowfocus "$box" key Return
window=$("$X11_WINDOW" focused "$TITLE" "$box") || exit 91
xdotool windowfocus "$window" key Escape
wait $pid)",
     0,
     "sarvenith: the display has no 640 x 480 mode; playing full screen scaled to its 1024 x 768"},
    {"ScaledFullScreenRunsToTheEnd", "1024x768x24", short_fades, R"("$PLAYER" --scaled "$DIR")", 0},
    // Escape answers no: a window, which then plays the short production to its end.
    {"QuestionAnsweredNo", "1024x768x24", short_fades, R"(
"$PLAYER" "$DIR" & pid=$!
box=$("$X11_WINDOW" wait "$TITLE") || exit 90
xdotool windowfocus "$box" key Escape
wait $pid)",
     0},
    // No window manager runs here: the box and the window take the keyboard focus themselves,
    // so keys typed without pointing anywhere reach them.
    {"QuestionTakesTheFocusItself", "1024x768x24", endless, R"(
"$PLAYER" "$DIR" & pid=$!
box=$("$X11_WINDOW" focused "$TITLE") || exit 90
xdotool key Escape
"$X11_WINDOW" focused "$TITLE" "$box" >/dev/null || exit 91
xdotool key Escape
wait $pid)",
     0},
};

class Player : public ::testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (!have_tool(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
    }
};

TEST_P(Player, EndsWithStatus) {
    const ProgramCase& test = GetParam();
    fs::path dir = make_production(test.name, test.conf);
    XvfbServer server(test.screen);
    ASSERT_TRUE(server.running()) << server.failure();
    int status = run_script(server, dir, test.script);
    server.stop();
    std::string output = output_of(dir);
    if (output.find("cannot show the question box") != std::string::npos) {
        // SDL draws the box with X core fonts, which a bare Xvfb lacks (Debian: xfonts-base).
        GTEST_SKIP() << "no question box on this X server: " << output;
    }
    EXPECT_EQ(status, test.status) << output;
    if (test.message) {
        EXPECT_NE(output.find(std::string(test.message) + "\n"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(UnderXvfb, Player, ::testing::ValuesIn(program_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Options that open no window need no display.
int run_without_display(const std::string& arguments, const fs::path& dir) {
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 '" + player + "' " +
                          arguments + " >'" + (dir / "output.txt").string() + "' 2>&1";
    return exit_status(std::system(command.c_str()));
}

// Without a display the player says so in one line and ends with status 1 at once, instead of
// playing unseen.
TEST(PlayerOptions, NoDisplayIsSaidAndEndsWithStatus1) {
    fs::path dir = make_production("no_display", endless);
    for (const char* screen : {"", "--windowed ", "--fullscreen "}) {
        SCOPED_TRACE(screen);
        EXPECT_EQ(run_without_display(std::string(screen) + "'" + dir.string() + "'", dir), 1);
        EXPECT_EQ(output_of(dir),
                  "sarvenith: no display: DISPLAY and WAYLAND_DISPLAY are not set; use --capture "
                  "or --frame for offscreen output\n");
    }
}

// The timeline without a window; nothing to play (no entry read) is exit status 1.
TEST(PlayerOptions, PrintTimelineOpensNoWindow) {
    const struct {
        const char* name;
        const char* script;  // null: no conf.dat
        int status;
        const char* output;
    } cases[] = {
        {"print_timeline", "INI_01 MUSIC m.mp3 FXTIME Flash 5 10 FXCOMMAND Flash 1 2 3.5 1 0", 0,
         "music m.mp3\nentry 0 Flash 5 15\n  command 0 1 3 3.5 1 0\nscript incomplete\n"},
        {"print_timeline_missing", nullptr, 1,
         "sarvenith: conf.dat: missing; nothing to play\nmusic \nscript incomplete\n"},
        {"print_timeline_empty", "", 1,
         "sarvenith: conf.dat: is empty; nothing to play\nmusic \nscript incomplete\n"},
        {"print_timeline_rejected", "INI_02 FXTIME Flash 5 10 END_01", 1,
         "sarvenith: conf.dat: does not start with INI_01; nothing to play\nmusic \nscript "
         "rejected\n"},
        {"print_timeline_no_entries", "INI_01 END_01", 1,
         "sarvenith: conf.dat: has no entries; nothing to play\nmusic \nscript ok\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::path dir = make_production(test.name, test.script);
        EXPECT_EQ(run_without_display("--print-timeline '" + dir.string() + "'", dir), test.status);
        EXPECT_EQ(output_of(dir), test.output);
    }
}

TEST(PlayerOptions, UnknownOptionIsNamed) {
    fs::path dir = make_production("unknown_option", nullptr);
    EXPECT_EQ(run_without_display("--no-such-thing", dir), 2);
    std::string output = output_of(dir);
    EXPECT_NE(output.find("--no-such-thing"), std::string::npos) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

TEST(PlayerOptions, HelpAndVersion) {
    fs::path dir = make_production("help", nullptr);
    EXPECT_EQ(run_without_display("--help", dir), 0);
    EXPECT_NE(output_of(dir).find("--print-timeline"), std::string::npos);
    EXPECT_EQ(run_without_display("--version", dir), 0);
    EXPECT_EQ(output_of(dir).rfind("sarvenith ", 0), 0u);
}

TEST(PlayerOptions, CheckRunsInTheProductionFolder) {
    fs::path dir = make_production("check", "INI_01 END_01");
    int status = run_without_display("--check '" + dir.string() + "'", dir);
    EXPECT_TRUE(status == 0 || status == 1) << status << output_of(dir);
}

TEST(PlayerOptions, MissingDirectoryIsAnError) {
    fs::path dir = make_production("missing_dir", nullptr);
    EXPECT_EQ(run_without_display("--print-timeline '" + (dir / "nowhere").string() + "'", dir), 2);
}

}  // namespace
