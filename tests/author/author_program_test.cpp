// The author mode as a program under Xvfb, driven through its line protocol (and, once, its
// keys): a seek's frame against --frame, a paused frame and time that hold, a script edited,
// broken and mended, and an archive replaced, each seen in the next shot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/png_file.h"
#include "tests/support/golden_productions.h"
#include "tests/support/object_production.h"
#include "tests/support/production_files.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string player = std::string(SARVENITH_BINARY_DIR) + "/bin/sarvenith";
const std::string x11_window = std::string(SARVENITH_BINARY_DIR) + "/tests/x11_window";
constexpr const char* title = "Sarvenith / Quendril";

// Generous: a loaded machine with several builds running takes its time.
constexpr auto load_deadline = std::chrono::seconds(90);
constexpr auto answer_deadline = std::chrono::seconds(30);

bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// `sarvenith --author --control DIR` on `server`, its standard input and output in pipes, its
// standard error in DIR/stderr.txt; SDL's dummy audio plays the music (or the silence).
class AuthorRun {
public:
    AuthorRun(const XvfbServer& server, const fs::path& dir) {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
            return;
        std::string errors = (dir / "stderr.txt").string();
        pid_ = fork();
        if (pid_ == 0) {
            server.export_to_environment();
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            int error_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (error_fd >= 0)
                dup2(error_fd, STDERR_FILENO);
            execl(player.c_str(), player.c_str(), "--author", "--control", dir.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
    }
    ~AuthorRun() {
        if (pid_ <= 0)
            return;
        send("quit");
        close(input_);
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline && waitpid(pid_, &status_, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(pid_, &status_, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        close(output_);
    }
    AuthorRun(const AuthorRun&) = delete;
    AuthorRun& operator=(const AuthorRun&) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(write(input_, text.data(), text.size()), ssize_t(text.size()));
    }

    // The next line that is not an event (events are kept for wait_event); empty on time-out.
    std::string answer(const std::string& line) {
        send(line);
        for (;;) {
            std::string got = next_line(answer_deadline);
            if (got.rfind("event:", 0) != 0)
                return got;
            events_.push_back(got);
        }
    }

    // The first event line that starts with `prefix`, waiting for it; empty on time-out.
    std::string wait_event(const std::string& prefix,
                           std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < events_.size(); ++i) {
                if (events_[i].rfind(prefix, 0) == 0) {
                    std::string found = events_[i];
                    events_.erase(events_.begin(), events_.begin() + long(i) + 1);
                    return found;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return "";
            std::string got = next_line(left);
            if (got.empty())
                return "";
            events_.push_back(got);
        }
    }

private:
    std::string next_line(std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready = {output_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0)
                return "";
            char buffer[4096];
            ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0)
                return "";
            pending_.append(buffer, size_t(got));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    int status_ = 0;
    std::string pending_;
    std::vector<std::string> events_;
};

struct Picture {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
};

Picture read_png(const fs::path& path) {
    Picture picture;
    EXPECT_TRUE(png_read_rgb(path.string(), picture.rgb, picture.width, picture.height)) << path;
    return picture;
}

// What `sarvenith --frame MS` draws of the production in `dir`.
Picture frame_of(const fs::path& dir, uint32_t ms) {
    fs::path out = dir / ("frame_" + std::to_string(ms) + ".png");
    std::string command = "'" + player + "' --frame " + std::to_string(ms) + " '" + out.string() +
                          "' '" + dir.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_png(out);
}

double mean_level(const Picture& picture) {
    double sum = 0;
    for (uint8_t value : picture.rgb)
        sum += value;
    return picture.rgb.empty() ? 0 : sum / double(picture.rgb.size());
}

std::string stderr_of(const fs::path& dir) {
    std::ifstream in(dir / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Author : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb_installed())
            GTEST_SKIP() << "Xvfb is not installed";
        server_ = std::make_unique<XvfbServer>("1024x768x24");
        ASSERT_TRUE(server_->running()) << server_->failure();
    }
    void TearDown() override {
        if (server_)
            server_->stop();
    }

    // Starts the author mode on `dir` and waits for its first frame to be ready.
    std::unique_ptr<AuthorRun> start(const ProductionDir& dir) {
        auto run = std::make_unique<AuthorRun>(*server_, dir.path());
        EXPECT_TRUE(run->started());
        EXPECT_NE(run->wait_event("event: ready", load_deadline), "") << stderr_of(dir.path());
        return run;
    }

    std::unique_ptr<XvfbServer> server_;
};

// The shot after a seek, backwards through the random shake and forwards over the commands
// already applied, is --frame's frame of the same time. Both frames are drawn by Mesa's llvmpipe
// of this machine (the window's GL and OSMesa alike), so they are compared byte for byte.
TEST_F(Author, SeekThenShotIsTheFrameOfFrame) {
    ProductionDir dir("author_seek");
    dir.write_script(golden::object_script);
    dir.write_archive(golden::effect_entries());
    auto run = start(dir);
    EXPECT_EQ(run->answer("pause").rfind("ok paused ", 0), 0u);
    for (uint32_t t : {4650u, 1500u, 5500u}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(run->answer("seek " + std::to_string(t)), "ok " + std::to_string(t));
        fs::path shot = dir.path() / ("shot_" + std::to_string(t) + ".png");
        ASSERT_EQ(run->answer("shot " + shot.string()), "ok " + shot.string());
        Picture shown = read_png(shot);
        Picture reference = frame_of(dir.path(), t);
        EXPECT_GT(mean_level(reference), 10);
        EXPECT_EQ(shown.width, reference.width);
        EXPECT_TRUE(shown.rgb == reference.rgb);
    }
}

// Paused, the time stands and every shot is the same frame; playing again, the time moves.
TEST_F(Author, PauseHoldsTheFrameAndTheTime) {
    ProductionDir dir("author_pause");
    dir.write_script(golden::object_script);
    dir.write_archive(golden::effect_entries());
    auto run = start(dir);
    ASSERT_EQ(run->answer("seek 4000"), "ok 4000");
    std::string paused = run->answer("pause");
    ASSERT_EQ(paused.rfind("ok paused ", 0), 0u) << paused;
    std::string at = paused.substr(strlen("ok paused "));
    EXPECT_EQ(run->answer("time"), "ok " + at + " paused");
    fs::path first = dir.path() / "first.png", second = dir.path() / "second.png";
    ASSERT_EQ(run->answer("shot " + first.string()), "ok " + first.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(run->answer("time"), "ok " + at + " paused");
    ASSERT_EQ(run->answer("shot " + second.string()), "ok " + second.string());
    EXPECT_TRUE(read_png(first).rgb == read_png(second).rgb);
    EXPECT_EQ(run->answer("play"), "ok playing");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::string moving = run->answer("time");
    EXPECT_NE(moving.find(" playing"), std::string::npos) << moving;
    EXPECT_GT(std::stoul(moving.substr(3)), std::stoul(at));
    EXPECT_EQ(run->answer("seek 12ms").rfind("error: ", 0), 0u);
    EXPECT_EQ(run->answer("frobnicate"), "error: unknown command: frobnicate");
}

constexpr const char* black_script = "INI_01\nFXTIME Null 0 100000\nEND_01\n";
constexpr const char* flash_script =
    "INI_01\nFXTIME Null 0 100000\nFXTIME Flash 1000 1000\nEND_01\n";
constexpr const char* broken_script =
    "INI_01\nFXTIME Null 0 100000\nFXTIME Flahs 1000 1000\nEND_01\n";

// An edit that adds a Flash over the time shown is in the next shot after its event; a broken
// script keeps the last good show and is named with its line; mended, it comes in.
TEST_F(Author, ScriptEditsAreSeenAndBrokenOnesKeepTheShow) {
    ProductionDir dir("author_script");
    dir.write_script(black_script);
    auto run = start(dir);
    ASSERT_EQ(run->answer("pause").rfind("ok paused", 0), 0u);
    ASSERT_EQ(run->answer("seek 1500"), "ok 1500");
    fs::path shot = dir.path() / "shot.png";
    ASSERT_EQ(run->answer("shot " + shot.string()), "ok " + shot.string());
    EXPECT_LT(mean_level(read_png(shot)), 1);

    dir.write_script(flash_script);
    EXPECT_NE(run->wait_event("event: reloaded conf.dat"), "");
    ASSERT_EQ(run->answer("shot " + shot.string()), "ok " + shot.string());
    EXPECT_GT(mean_level(read_png(shot)), 254);

    dir.write_script(broken_script);
    std::string problem = run->wait_event("event: problem");
    EXPECT_EQ(problem.rfind("event: problem conf.dat:3: FXTIME names no effect type \"Flahs\"", 0),
              0u)
        << problem;
    EXPECT_NE(stderr_of(dir.path()).find("conf.dat:3: "), std::string::npos);
    EXPECT_EQ(run->answer("time"), "ok 1500 paused");
    ASSERT_EQ(run->answer("shot " + shot.string()), "ok " + shot.string());
    EXPECT_GT(mean_level(read_png(shot)), 254);

    dir.write_script(black_script);
    EXPECT_NE(run->wait_event("event: reloaded conf.dat"), "");
    ASSERT_EQ(run->answer("shot " + shot.string()), "ok " + shot.string());
    EXPECT_LT(mean_level(read_png(shot)), 1);
}

// Layer picture 1 with its background in other colours.
std::vector<PackEntry> layer_one_recoloured() {
    std::vector<PackEntry> entries = object_files::layer_one();
    entries[0].data = object_files::jpeg_of(512, 512, 3, [](int x, int, int c) {
        return c == 1 ? 40 + x / 4 : c == 2 ? 200 : 20;
    });
    return entries;
}

// A replaced archive is loaded again and the next shot shows its picture, as --frame draws it.
TEST_F(Author, ReplacedArchiveShowsItsPicture) {
    ProductionDir dir("author_archive");
    dir.write_script("INI_01\nFXTIME Object 0 100000\nFXCOMMAND Object 0 100000 1 7 0\nEND_01\n");
    dir.write_archive(object_files::layer_one());
    auto run = start(dir);
    ASSERT_EQ(run->answer("pause").rfind("ok paused", 0), 0u);
    ASSERT_EQ(run->answer("seek 500"), "ok 500");
    fs::path before = dir.path() / "before.png", after = dir.path() / "after.png";
    ASSERT_EQ(run->answer("shot " + before.string()), "ok " + before.string());

    dir.write_archive(layer_one_recoloured());
    EXPECT_NE(run->wait_event("event: reloaded data.dat", load_deadline), "")
        << stderr_of(dir.path());
    EXPECT_EQ(run->answer("time"), "ok 500 paused");
    ASSERT_EQ(run->answer("shot " + after.string()), "ok " + after.string());
    Picture shown = read_png(after);
    EXPECT_FALSE(shown.rgb == read_png(before).rgb);
    EXPECT_TRUE(shown.rgb == frame_of(dir.path(), 500).rgb);
}

// Space pauses and Right moves one second on, typed as keys into the window.
TEST_F(Author, SpaceAndRightKeys) {
    if (!have_tool("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    ProductionDir dir("author_keys");
    dir.write_script(black_script);
    auto run = start(dir);
    std::string find = server_->shell_environment() + "timeout 60 '" + x11_window + "' focused '" +
                       title + "' >/dev/null";
    ASSERT_EQ(std::system(find.c_str()), 0);
    auto key = [&](const char* name) {
        std::string command = server_->shell_environment() + "xdotool key " + name;
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    // The keys reach the program in its own time: ask until the answer changes.
    auto time_once = [&](const std::string& suffix) {
        for (int look = 0; look < 100; ++look) {
            std::string now = run->answer("time");
            if (now.size() > suffix.size() &&
                now.compare(now.size() - suffix.size(), suffix.size(), suffix) == 0)
                return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    };
    key("space");
    std::string paused = time_once(" paused");
    ASSERT_NE(paused, "");
    unsigned long at = std::stoul(paused.substr(3));
    key("Right");
    std::string moved = time_once(std::to_string(at + 1000) + " paused");
    EXPECT_EQ(moved, "ok " + std::to_string(at + 1000) + " paused");
}

}  // namespace
