// The player's window made larger under Xvfb: the show is drawn anew at the scale that fits, not
// left in a 640 x 480 corner nor blown up from it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/png_file.h"
#include "tests/support/object_production.h"
#include "tests/support/production_files.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

const std::string player = std::string(SARVENITH_BINARY_DIR) + "/bin/sarvenith";
const std::string x11_window = std::string(SARVENITH_BINARY_DIR) + "/tests/x11_window";
constexpr const char* title = "Sarvenith / Quendril";

// The Object effect's lit cube between the layer pictures, standing still for as long as the test
// needs: sharp edges over smooth pictures.
constexpr const char* still_cube =
    "INI_01\n"
    "FXTIME Object 0 100000\n"
    "FXCOMMAND Object 0 100000 1 2 0\n"
    "END_01\n";

bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Picture {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
};

// A binary PPM as x11_window writes it.
Picture read_ppm(const fs::path& path) {
    Picture picture;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string magic;
    int levels = 0;
    in >> magic >> picture.width >> picture.height >> levels;
    in.get();
    if (magic != "P6" || levels != 255)
        return {};
    picture.rgb.resize(size_t(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
    return picture;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        squares += d * d;
    }
    if (squares == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

// Each pixel of `small` as a 2 x 2 block: the 1x frame blown up to the 2x frame's size.
std::vector<uint8_t> doubled(const std::vector<uint8_t>& small, int width, int height) {
    std::vector<uint8_t> big(small.size() * 4);
    for (int y = 0; y < 2 * height; ++y) {
        for (int x = 0; x < 2 * width; ++x) {
            for (int c = 0; c < 3; ++c)
                big[(size_t(y) * 2 * width + x) * 3 + c] =
                    small[(size_t(y / 2) * width + x / 2) * 3 + c];
        }
    }
    return big;
}

std::vector<uint8_t> captured_frame(const ProductionDir& dir, int scale) {
    fs::path out = dir.path() / ("reference_" + std::to_string(scale) + ".png");
    std::string command = "'" + player + "' --frame 3000 '" + out.string() + "' --scale " +
                          std::to_string(scale) + " '" + dir.path().string() + "' 2>/dev/null";
    EXPECT_EQ(exit_status(std::system(command.c_str())), 0);
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    EXPECT_TRUE(png_read_rgb(out.string(), rgb, width, height));
    return rgb;
}

// The player under Xvfb, its window resized to 1280 x 960 once it shows; `*status` gets the
// script's exit status. The script takes a picture of the window every half second into
// shot.ppm until the file `seen` appears (or 40 pictures have been taken), then presses Escape.
void play_resized(const XvfbServer& server, const ProductionDir& dir, std::atomic<int>* status) {
    std::ofstream(dir.path() / "run.sh") << R"(
"$PLAYER" --windowed "$DIR" & pid=$!
window=$("$X11_WINDOW" focused "$TITLE") || exit 90
xdotool windowsize "$window" 1280 960
for i in $(seq 40); do
  sleep 0.5
  "$X11_WINDOW" shot "$window" "$DIR/next.ppm" && mv "$DIR/next.ppm" "$DIR/shot.ppm"
  [ -e "$DIR/seen" ] && break
done
xdotool windowfocus "$window" key Escape
wait $pid)";
    std::string command = server.shell_environment() + "PLAYER='" + player + "' X11_WINDOW='" +
                          x11_window + "' DIR='" + dir.path().string() + "' TITLE='" + title +
                          "' timeout 60 bash '" + (dir.path() / "run.sh").string() + "' >'" +
                          (dir.path() / "output.txt").string() + "' 2>&1";
    *status = exit_status(std::system(command.c_str()));
}

constexpr double same_picture = 40;  // dB; llvmpipe draws the window as OSMesa the capture

}  // namespace

// Resized to 1280 x 960, the window shows what the capture draws at scale 2: the whole window is
// the show, drawn anew at that size, not the 640 x 480 frame in a corner nor blown up from it.
TEST(ScaledWindow, ResizedTo1280By960ShowsTheFrameAtTwiceTheSize) {
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!have_tool(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    ProductionDir dir("scaled_window");
    dir.write_script(still_cube);
    std::vector<PackEntry> entries = object_files::layer_one();
    for (PackEntry& model : object_files::object_models(100, 100))
        entries.push_back(std::move(model));
    dir.write_archive(entries);
    std::vector<uint8_t> drawn = captured_frame(dir, 2);
    std::vector<uint8_t> blown_up = doubled(captured_frame(dir, 1), 640, 480);
    ASSERT_EQ(drawn.size(), size_t(1280 * 960 * 3));
    ASSERT_EQ(blown_up.size(), drawn.size());

    XvfbServer server("1600x1200x24");
    ASSERT_TRUE(server.running()) << server.failure();
    std::atomic<int> status = -1;
    std::thread player_run(play_resized, std::cref(server), std::cref(dir), &status);
    // The loading screen comes first; the show is there once a picture matches.
    double figure = 0;
    Picture shown;
    for (int look = 0; look < 100 && status < 0; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shown = read_ppm(dir.path() / "shot.ppm");
        if (shown.rgb.size() != drawn.size())
            continue;
        figure = psnr(shown.rgb, drawn);
        if (figure >= same_picture)
            break;
    }
    std::ofstream(dir.path() / "seen") << "";
    player_run.join();
    server.stop();
    std::ifstream said(dir.path() / "output.txt");
    ASSERT_EQ(status, 0) << said.rdbuf();
    ASSERT_EQ(shown.width, 1280);
    ASSERT_EQ(shown.height, 960);
    printf(
        "window at 1280 x 960 against the capture at scale 2: %.1f dB; the 1x frame blown up: "
        "%.1f dB\n",
        figure, psnr(blown_up, drawn));
    EXPECT_GE(figure, same_picture);
    EXPECT_LT(psnr(blown_up, drawn), same_picture);
}
