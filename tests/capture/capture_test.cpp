// The offscreen capture, run as a user runs it: `sarvenith --capture/--frame/--video` on a small
// production that the test packs itself.
#include "app/capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/png_file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/golden_productions.h"

namespace fs = std::filesystem;
using golden::fades_script;
using golden::flare_script;
using golden::object_script;
using golden::warp_object_script;
using golden::warp_script;

namespace {

// A production folder of the test's own: conf.dat and a data.dat packed by datpack.
class Production {
public:
    explicit Production(const std::string& script, std::vector<PackEntry> entries = {})
        : dir_("capture_" + std::to_string(++count)) {
        dir_.write_script(script);
        dir_.write_archive(entries);
    }
    const fs::path& dir() const { return dir_.path(); }

private:
    static inline int count = 0;
    ProductionDir dir_;
};

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Runs the player with `args`; returns its exit status.
int run_player(const std::string& args) {
    std::string command = std::string("'") + SARVENITH_PLAYER + "' " + args + " 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell command prints on standard output, and its exit status.
std::string output_of(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int result = pclose(pipe);
    if (status)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::vector<uint8_t> read_png(const fs::path& path, int* width = nullptr, int* height = nullptr) {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    EXPECT_TRUE(png_read_rgb(path.string(), rgb, w, h)) << path;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return rgb;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> frame_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The largest difference of any channel of any pixel.
int largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

bool updating_golden() {
    const char* update = getenv("SARVENITH_UPDATE_GOLDEN");
    return update && *update && std::string(update) != "0";
}

struct GoldenFrame {
    const char* name;
    uint32_t time;
    int grey;  // every pixel's level, for a reader of this table (fades draw flat frames)
};

// Frames compared with tests/golden/<name>.png. After an intended change of the picture,
// `make golden` writes them anew.
const GoldenFrame golden_frames[] = {
    {"fades_flash_250", 250, 255},
    {"fades_to_black_over_flash_750", 750, 191},
    {"fades_from_white_over_black_1250", 1250, 191},
    {"fades_two_at_once_1750", 1750, 16},
};

constexpr int golden_tolerance = 2;

// Captures the frame at `time` as <name>.png in the production's folder and compares it with
// tests/golden/<name>.png. `frame` receives the captured pixels for the caller's own checks; it
// stays empty while the golden frames are written anew (SARVENITH_UPDATE_GOLDEN).
void compare_with_golden(const Production& production, const char* name, uint32_t time,
                         std::vector<uint8_t>* frame) {
    fs::path out = production.dir() / (std::string(name) + ".png");
    ASSERT_EQ(run_player("--frame " + std::to_string(time) + " " + quoted(out) + " " +
                         quoted(production.dir())),
              0);
    fs::path reference = fs::path(SARVENITH_GOLDEN_DIR) / (std::string(name) + ".png");
    if (updating_golden()) {
        fs::copy_file(out, reference, fs::copy_options::overwrite_existing);
        return;
    }
    ASSERT_TRUE(fs::exists(reference)) << "no golden frame; run `make golden`";
    *frame = read_png(out);
    std::vector<uint8_t> expected = read_png(reference);
    ASSERT_EQ(frame->size(), expected.size());
    EXPECT_LE(largest_difference(*frame, expected), golden_tolerance);
}

}  // namespace

TEST(Capture, GoldenFrames) {
    Production production(fades_script);
    for (const GoldenFrame& golden : golden_frames) {
        SCOPED_TRACE(golden.name);
        std::vector<uint8_t> frame;
        ASSERT_NO_FATAL_FAILURE(compare_with_golden(production, golden.name, golden.time, &frame));
        if (frame.empty())
            continue;  // written anew
        EXPECT_NEAR(frame[3 * (240 * 640 + 320)], golden.grey, golden_tolerance);
    }
}

const std::pair<const char*, uint32_t> object_golden_frames[] = {
    {"object_layers_only_500", 500},
    {"object_lit_cube_in_layers_1500", 1500},
    {"object_model_29_2500", 2500},
    {"object_particles_of_model_5_3500", 3500},
    {"object_textured_additive_shaken_4500", 4500},
    {"object_particles_of_model_6_5500", 5500},
};

TEST(Capture, ObjectGoldenFrames) {
    std::vector<PackEntry> entries = object_files::layer_one();
    for (PackEntry& model : object_files::object_models(1000, 12000))
        entries.push_back(std::move(model));
    Production production(object_script, entries);
    for (const auto& [name, time] : object_golden_frames) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> frame;
        ASSERT_NO_FATAL_FAILURE(compare_with_golden(production, name, time, &frame));
    }
}

// The production has layer set 1 and four models; the script selects set 1 and models 0, 2, 3, 5, 6
// and 7. The 42 pictures of sets 2 to 15 and the 8 models it never selects are missing: one line,
// not a line each.
TEST(Capture, MissingAssetsNeverSelectedAreOneLine) {
    std::vector<PackEntry> entries = object_files::layer_one();
    for (PackEntry& model : object_files::object_models(100, 100))
        entries.push_back(std::move(model));
    Production production(object_script, entries);
    int status = 0;
    std::string output = output_of(std::string("'") + SARVENITH_PLAYER + "' --frame 500 " +
                                       quoted(production.dir() / "frame.png") + " " +
                                       quoted(production.dir()) + " 2>&1",
                                   &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("sarvenith: 42 layer pictures and 8 models the script never selects are "
                          "missing; nothing uses them\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("layer_"), std::string::npos) << output;
}

TEST(Capture, SameCommandTwiceGivesIdenticalFiles) {
    Production production(fades_script);
    fs::path first = production.dir() / "first", second = production.dir() / "second";
    const std::string range = " --fps 10 --from 400 --to 1800 --quiet ";
    ASSERT_EQ(run_player("--capture " + quoted(first) + range + quoted(production.dir())), 0);
    ASSERT_EQ(run_player("--capture " + quoted(second) + range + quoted(production.dir())), 0);
    std::vector<std::string> names = frame_names(first);
    ASSERT_EQ(names, frame_names(second));
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_EQ(file_bytes(first / name), file_bytes(second / name)) << name;
}

TEST(Capture, FramesAreNumberedFromZeroOverTheRange) {
    struct Case {
        const char* options;
        std::vector<uint32_t> times;  // music time of each written frame, frame 0 first
    };
    const Case cases[] = {
        {"--fps 10 --from 500 --to 1000", {500, 600, 700, 800, 900, 1000}},
        {"--fps 3 --from 0 --to 1000", {0, 333, 666, 1000}},
        // The production ends where playback ends it: the timeline moves one entry a frame, so at
        // 2 frames a second the last entry (Null, to 2500) is reached only at 2600, and 3100 ends.
        {"--fps 2 --from 1600", {1600, 2100, 2600}},
    };
    Production production(fades_script);
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::path out = production.dir() / ("run" + std::to_string(run++));
        ASSERT_EQ(run_player("--capture " + quoted(out) + " --quiet " + c.options + " " +
                             quoted(production.dir())),
                  0);
        std::vector<std::string> names = frame_names(out);
        ASSERT_EQ(names.size(), c.times.size());
        for (size_t k = 0; k < names.size(); ++k) {
            char expected[32];
            snprintf(expected, sizeof expected, "frame_%06zu.png", k);
            EXPECT_EQ(names[k], expected);
        }
    }
}

TEST(Capture, FramesAre640By480AndMatchTheSingleFrameAtTheSameTime) {
    Production production(fades_script);
    fs::path frames = production.dir() / "frames";
    fs::path single = production.dir() / "single.png";
    ASSERT_EQ(run_player("--capture " + quoted(frames) + " --quiet --fps 4 --to 1750 " +
                         quoted(production.dir())),
              0);
    ASSERT_EQ(run_player("--frame 1750 " + quoted(single) + " " + quoted(production.dir())), 0);
    int width = 0, height = 0;
    std::vector<uint8_t> last = read_png(frames / "frame_000007.png", &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // A capture at 4 frames a second has drawn other frames before 1750 than the single frame's
    // run at 60; fades keep no state, so both show the same picture.
    EXPECT_EQ(last, read_png(single));
}

TEST(Capture, RefusesBadOptionsWithStatus2) {
    Production production(fades_script);
    const char* bad[] = {
        "--capture out --fps 0",
        "--capture out --from 2000 --to 1000",
        "--capture out --frame 10 x.png",
        "--frame ten x.png",
        "--capture out --fps",
        "--capture --fps 10",
        "--frame 100 x.jpg",  // --frame writes PNG only
        "--frame 100 x",
    };
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run_player(std::string(args) + " " + quoted(production.dir())), 2);
    }
}

TEST(Capture, VideoWithoutFfmpegSaysSo) {
    Production production(fades_script);
    fs::path video = production.dir() / "show.mp4";
    std::string command = "PATH=/nonexistent '" + std::string(SARVENITH_PLAYER) + "' --video " +
                          quoted(video) + " " + quoted(production.dir()) + " 2>&1";
    int status = 0;
    std::string output = output_of(command, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("ffmpeg"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(video));
}

TEST(Capture, VideoHasThePicturesAndTheMusic) {
    if (find_program("ffmpeg").empty() || find_program("ffprobe").empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string script = std::string(fades_script);
    script.insert(script.find("FXTIME"), "MUSIC music.wav\n");
    Production production(
        script, {{"music.wav", make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 3.0)}});
    fs::path video = production.dir() / "show.mp4";
    std::ofstream(video) << "an older file, replaced once the new video is complete";
    ASSERT_EQ(
        run_player("--video " + quoted(video) + " --fps 10 --quiet " + quoted(production.dir())),
        0);
    std::string probe =
        "ffprobe -v error -show_entries stream=codec_type,codec_name "
        "-of csv=p=0 " +
        quoted(video);
    std::string streams = output_of(probe);
    EXPECT_NE(streams.find("h264,video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,audio"), std::string::npos) << streams;
}

namespace {

// Runs the player with `args`, stderr included in the returned output.
std::string run_player_output(const std::string& args, int* status) {
    return output_of(std::string("'") + SARVENITH_PLAYER + "' " + args + " 2>&1", status);
}

// A stand-in for ffmpeg, first on PATH: it takes every frame and then does what `body` says.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& body) {
    fs::path bin = dir / "fake_bin";
    fs::create_directories(bin);
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\ncat >/dev/null\n" << body << "\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    return bin;
}

std::vector<std::string> partial_files(const fs::path& dir) {
    std::vector<std::string> found;
    for (const std::string& name : frame_names(dir)) {
        if (name.find(".partial-") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

struct RefusalCase {
    const char* name;
    const char* script;   // conf.dat; null: none
    std::string args;     // {out} stands for the case's output path in the production folder
    const char* message;  // the one line said, without "sarvenith: " and the output path
    int status;
    bool output_made;  // whether the output path exists afterwards
};

std::string with_output(std::string args, const fs::path& out) {
    size_t at = args.find("{out}");
    if (at != std::string::npos)
        args.replace(at, 5, quoted(out));
    return args;
}

}  // namespace

// Nothing to render, nowhere to write: one line naming the file and the problem, status 1 (2 for
// a command line that cannot work), and nothing made at the output path.
TEST(Capture, RefusesWithOneLine) {
    const RefusalCase cases[] = {
        {"missing_script", nullptr, "--frame 100 {out}.png", "conf.dat: missing; nothing to play",
         1, false},
        {"empty_script", "\n", "--capture {out}", "conf.dat: is empty; nothing to play", 1, false},
        {"rejected_script", "INI_02 FXTIME Flash 0 100 END_01", "--video {out}.mp4",
         "conf.dat: does not start with INI_01; nothing to play", 1, false},
        {"from_past_the_end", fades_script, "--capture {out} --from 5000",
         "the production ends at 2500 ms, before 5000 ms; nothing to capture", 1, true},
        {"frame_past_the_end", fades_script, "--frame 5000 {out}.png",
         "the production ends at 2500 ms, before 5000 ms; nothing to capture", 1, false},
        {"frame_into_missing_folder", fades_script, "--frame 100 {out}/none/x.png",
         "does not exist", 1, false},
        {"unknown_container", fades_script, "--video {out}.webm",
         "unknown video container; name the file .mp4, .m4v, .mov or .mkv", 2, false},
    };
    for (const RefusalCase& test : cases) {
        SCOPED_TRACE(test.name);
        ProductionDir dir(std::string("capture_refusal_") + test.name);
        if (test.script)
            dir.write_script(test.script);
        dir.write_archive({{"data\\load\\loading.jpg", make_jpeg(512, 512, true, 50)}});
        fs::path out = dir.path() / "out";
        int status = 0;
        std::string output =
            run_player_output(with_output(test.args, out) + " " + quoted(dir.path()), &status);
        EXPECT_EQ(status, test.status) << output;
        EXPECT_NE(output.find(test.message), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(fs::exists(out) || fs::exists(out.string() + ".png") ||
                      fs::exists(out.string() + ".mp4"),
                  test.output_made);
        if (test.output_made) {
            EXPECT_TRUE(fs::is_empty(out));  // the folder, made before the end was known: no frame
        }
        EXPECT_TRUE(partial_files(dir.path()).empty());
    }
}

// An output path of the wrong kind is named as such; what is there is left alone.
TEST(Capture, OutputPathOfTheWrongKindIsNamed) {
    Production production(fades_script);
    fs::path file = production.dir() / "a_file";
    std::ofstream(file) << "mine";
    fs::path folder = production.dir() / "a_folder.png";
    fs::create_directories(folder);
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"--capture " + quoted(file), file.string() + ": is a file, not a folder"},
        {"--frame 100 " + quoted(folder), folder.string() + ": is a folder, not a file"},
        {"--video " + quoted(folder / "x") + ".mp4 --capture x", "exactly one of"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.args);
        int status = 0;
        std::string output = run_player_output(test.args + " " + quoted(production.dir()), &status);
        EXPECT_NE(status, 0);
        EXPECT_NE(output.find(test.message), std::string::npos) << output;
    }
    EXPECT_EQ(file_bytes(file), "mine");
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(Capture, UnwritableFolderIsNamed) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    Production production(fades_script);
    fs::path locked = production.dir() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    int status = 0;
    std::string output =
        run_player_output("--capture " + quoted(locked) + " " + quoted(production.dir()), &status);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("cannot write in the folder"), std::string::npos) << output;
}

// Frames already in the folder are never mixed with new ones: refused, or with --force removed
// first. Other files stay. A missing folder is made with its parents.
TEST(Capture, ExistingFramesNeedForce) {
    Production production(fades_script);
    fs::path out = production.dir() / "made" / "with" / "parents";
    const std::string range = " --fps 4 --to 1000 --quiet " + quoted(production.dir());
    ASSERT_EQ(run_player("--capture " + quoted(out) + range), 0);
    ASSERT_EQ(frame_names(out).size(), 5u);
    std::ofstream(out / "frame_000099.png") << "stale";
    // Files of the user's that only look like frames are no frames of a capture: they stay.
    const std::vector<std::string> not_frames = {
        "frame_keep.png", "frame_1.png", "frame_0000001.png", "frame_000001.png.bak", "notes.txt"};
    for (const std::string& name : not_frames)
        std::ofstream(out / name) << "mine";

    int status = 0;
    std::string output = run_player_output("--capture " + quoted(out) + range, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find(out.string() +
                          ": already holds 6 frame_NNNNNN.png files; give --force to replace them"),
              std::string::npos)
        << output;
    EXPECT_EQ(file_bytes(out / "frame_000099.png"), "stale");

    ASSERT_EQ(run_player("--capture " + quoted(out) + " --force --fps 2 --to 1000 --quiet " +
                         quoted(production.dir())),
              0);
    std::vector<std::string> expected = {"frame_000000.png", "frame_000001.png",
                                         "frame_000002.png"};
    expected.insert(expected.end(), not_frames.begin(), not_frames.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frame_names(out), expected);
    EXPECT_EQ(read_png(out / "frame_000000.png").size(), size_t(640 * 480 * 3));
    for (const std::string& name : not_frames)
        EXPECT_EQ(file_bytes(out / name), "mine") << name;
}

// A video is made beside its target and takes its place only when ffmpeg succeeded and wrote a
// video: whatever fails leaves the file that was there as it was, and no partial file behind.
TEST(Capture, FailedVideoKeepsTheOldFile) {
    Production production(fades_script);
    fs::path video = production.dir() / "show.mp4";
    const struct {
        const char* name;
        const char* ffmpeg;  // what the stand-in does after taking the frames
    } cases[] = {
        {"ffmpeg_fails", "exit 1"},
        {"ffmpeg_writes_nothing", "exit 0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::ofstream(video) << "the user's video";
        fs::path bin = fake_ffmpeg(production.dir(), test.ffmpeg);
        int status = 0;
        std::string output =
            output_of("PATH='" + bin.string() + "':\"$PATH\" '" + std::string(SARVENITH_PLAYER) +
                          "' --video " + quoted(video) + " --fps 5 --to 1000 --quiet " +
                          quoted(production.dir()) + " 2>&1",
                      &status);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(video.string() + " is left as it was"), std::string::npos) << output;
        EXPECT_EQ(file_bytes(video), "the user's video");
        EXPECT_TRUE(partial_files(production.dir()).empty());
    }
}

// The first word of TextWriter near the end of its window, in the font this machine gives
// "VERDANA": legible, in the lower part of the frame.
TEST(Capture, TextWriterGoldenFrame) {
    TextFont font = text_find_font("VERDANA");
    if (fs::path(font.file).filename() != "DejaVuSans-Bold.ttf")
        GTEST_SKIP() << "golden frame drawn with DejaVu Sans Bold; VERDANA is " << font.file;
    const char* name = "textwriter_quendril_17430";
    Production production("INI_01\nFXTIME TextWriter 0 18000\nEND_01\n",
                          {{"data\\flare\\FLARE5.raw", make_round_flare_sprite(0.9)}});
    fs::path out = production.dir() / (std::string(name) + ".png");
    ASSERT_EQ(run_player("--frame 17430 " + quoted(out) + " " + quoted(production.dir())), 0);
    fs::path reference = fs::path(SARVENITH_GOLDEN_DIR) / (std::string(name) + ".png");
    if (updating_golden())
        fs::copy_file(out, reference, fs::copy_options::overwrite_existing);
    std::vector<uint8_t> frame = read_png(out);
    std::vector<uint8_t> expected = read_png(reference);
    ASSERT_EQ(frame.size(), expected.size());
    EXPECT_LE(largest_difference(frame, expected), golden_tolerance);
    EXPECT_EQ(frame[3 * (100 * 640 + 320)], 0);                                 // above the word
    EXPECT_GT(frame[3 * (390 * 640 + 320)] + frame[3 * (390 * 640 + 310)], 0);  // inside it
}

namespace {

struct EffectGoldenFrame {
    const char* name;
    const char* script;
    uint32_t time;
    int lit_percent;  // at least this share of pixels is not black
};

const EffectGoldenFrame effect_golden_frames[] = {
    {"flarefx_before_pulse_12000", flare_script, 12000, 5},
    {"flarefx_pulse_14550", flare_script, 14550, 5},
    {"rtt_over_fade_500", warp_script, 500, 90},
    {"rtt_over_flarefx_3000", warp_script, 3000, 5},
    {"rtt_over_object_1500", warp_object_script, 1500, 50},
};

int lit_percent(const std::vector<uint8_t>& rgb) {
    size_t lit = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        lit += rgb[i] + rgb[i + 1] + rgb[i + 2] > 24;
    return int(lit * 100 / (rgb.size() / 3));
}

}  // namespace

TEST(Capture, EffectGoldenFrames) {
    for (const EffectGoldenFrame& golden : effect_golden_frames) {
        SCOPED_TRACE(golden.name);
        std::vector<PackEntry> entries = object_files::layer_one();
        for (PackEntry& model : object_files::object_models(1000, 12000))
            entries.push_back(std::move(model));
        entries.push_back({"data\\flare\\FLARE5.raw", make_flare_sprite()});
        Production production(golden.script, entries);
        std::vector<uint8_t> frame;
        ASSERT_NO_FATAL_FAILURE(compare_with_golden(production, golden.name, golden.time, &frame));
        if (frame.empty())
            continue;  // written anew
        EXPECT_GE(lit_percent(frame), golden.lit_percent);
    }
}

namespace {

bool have_ffmpeg() {
    return !find_program("ffmpeg").empty() && !find_program("ffprobe").empty();
}

// Video frames and sound packets in a video file, as ffprobe counts them.
std::string video_streams(const fs::path& video) {
    return output_of(
        "ffprobe -v error -count_packets -show_entries "
        "stream=codec_type,nb_read_packets -of csv=p=0 " +
        quoted(video));
}

const char* fades_with_music_script =
    "INI_01\n"
    "MUSIC music.wav\n"
    "FXTIME Flash 0 1000\n"
    "FXTIME FadeToBlack 500 1000\n"
    "FXTIME FadeFromWhite 1000 1000\n"
    "FXTIME FadeFromBlack 1500 500\n"
    "FXTIME Null 2000 500\n"
    "END_01\n";

std::vector<PackEntry> music_of(double seconds) {
    return {{"music.wav", make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, seconds)}};
}

}  // namespace

// The video holds every frame given to ffmpeg and the music, whether the music is longer or
// shorter than the pictures.
TEST(Capture, VideoReadsBackWithEveryFrameAndTheSound) {
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (double music_seconds : {3.0, 0.5}) {
        SCOPED_TRACE(music_seconds);
        Production production(fades_with_music_script, music_of(music_seconds));
        fs::path video = production.dir() / "show.mkv";
        fs::path frames = production.dir() / "frames";
        const std::string range = " --fps 10 --quiet " + quoted(production.dir());
        ASSERT_EQ(run_player("--video " + quoted(video) + range), 0);
        ASSERT_EQ(run_player("--capture " + quoted(frames) + range), 0);
        std::string streams = video_streams(video);
        EXPECT_NE(streams.find("video," + std::to_string(frame_names(frames).size()) + "\n"),
                  std::string::npos)
            << streams;
        EXPECT_NE(streams.find("audio,"), std::string::npos) << streams;
    }
}

namespace {

// Runs the player with files limited to `kilobytes` (RLIMIT_FSIZE, as a full disk stops writes:
// the write fails, SIGXFSZ ignored), stderr included in the output.
std::string run_on_a_small_disk(int kilobytes, const std::string& environment,
                                const std::string& args, int* status) {
    return output_of("bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(kilobytes) + "; " +
                         environment + " '" + std::string(SARVENITH_PLAYER) + "' " + args +
                         " 2>&1\"",
                     status);
}

struct FullDiskCase {
    const char* name;
    const char* script;
    bool music;
    std::string args;      // {out}: the output in the production folder
    const char* existing;  // the name of the user's file at {out}, kept; null: {out} is a folder
    int kilobytes;         // the limit
    const char* message;   // part of what is said
};

}  // namespace

// Whatever fills up, the run fails with status 1 and a line saying what; the user's file is kept
// as it was, and no partial file, no part of a frame and no music file is left behind.
TEST(Capture, FullDiskFailsAndKeepsWhatWasThere) {
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const FullDiskCase cases[] = {
        {"video_cut_short", fades_script, false, "--video {out} --fps 30", "show.mp4", 2,
         "the video ffmpeg wrote"},
        {"music_for_the_video", fades_with_music_script, true, "--video {out} --fps 10", "show.mkv",
         20, "cannot write the music for ffmpeg in "},
        {"frame", fades_script, false, "--frame 500 {out}", "frame.png", 1, "cannot write"},
        {"frames", fades_script, false, "--capture {out} --fps 10", nullptr, 1, "cannot write"},
    };
    for (const FullDiskCase& test : cases) {
        SCOPED_TRACE(test.name);
        Production production(test.script, test.music ? music_of(3.0) : std::vector<PackEntry>{});
        fs::path tmp = production.dir() / "tmp";
        fs::create_directories(tmp);
        fs::path out = production.dir() / (test.existing ? test.existing : "frames");
        if (test.existing)
            std::ofstream(out) << "the user's file";
        int status = 0;
        std::string output = run_on_a_small_disk(
            test.kilobytes, "TMPDIR='" + tmp.string() + "'",
            with_output(test.args, out) + " --quiet " + quoted(production.dir()), &status);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(test.message), std::string::npos) << output;
        if (test.existing)
            EXPECT_EQ(file_bytes(out), "the user's file");
        else
            EXPECT_TRUE(fs::is_empty(out)) << frame_names(out).front();
        EXPECT_TRUE(partial_files(production.dir()).empty());
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// A symbolic link as the target: the file it points at is replaced, beside itself, and the link
// stays a link.
TEST(Capture, LinkTargetsReplaceTheFileTheyPointAt) {
    Production production(fades_with_music_script, music_of(3.0));
    fs::path elsewhere = production.dir() / "elsewhere";
    fs::create_directories(elsewhere);
    const struct {
        const char* name;
        std::string args;  // {out}: the link
        const char* file;  // in `elsewhere`
        bool relative;     // the link holds a relative path
        bool needs_ffmpeg;
    } cases[] = {
        {"frame", "--frame 500 {out}", "frame.png", false, false},
        {"frame_through_a_relative_link", "--frame 500 {out}", "frame2.png", true, false},
        {"video", "--video {out} --fps 10", "show.mp4", false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.needs_ffmpeg && !have_ffmpeg())
            continue;
        fs::path target = elsewhere / test.file;
        std::ofstream(target) << "the old file";
        fs::path link = production.dir() / (std::string("link_") + test.file);
        fs::create_symlink(test.relative ? fs::path("elsewhere") / test.file : target, link);
        ASSERT_EQ(run_player(with_output(test.args, link) + " --quiet " + quoted(production.dir())),
                  0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(file_bytes(target), "the old file");
        if (std::string(test.file).ends_with(".png"))
            EXPECT_EQ(read_png(target).size(), size_t(640 * 480 * 3));
        else
            EXPECT_NE(video_streams(target).find("video,"), std::string::npos);
        EXPECT_TRUE(partial_files(production.dir()).empty());
        EXPECT_TRUE(partial_files(elsewhere).empty());
    }
}

// Ctrl-C or SIGTERM while a frame, a video or the frames are made: the partial file, the music's
// temporary file and ffmpeg go with the capture, and every frame left in the folder is whole.
TEST(Capture, InterruptedCaptureLeavesNothingBehind) {
    const char* long_script =
        "INI_01\nMUSIC music.wav\nFXTIME Flash 0 1000\nFXTIME Null 1000 200000\nEND_01\n";
    Production production(long_script, music_of(1.0));
    fs::path tmp = production.dir() / "tmp";
    fs::create_directories(tmp);
    fs::path bin = fake_ffmpeg(production.dir(), "sleep 100");
    // The video waits on ffmpeg, which takes nothing; the single frame waits on an archive that
    // is a named pipe no one writes, with its partial file made: each is caught under way however
    // fast the machine. The frames are caught wherever they are.
    const struct {
        const char* name;
        const char* args;
        const char* wait_for;  // a file pattern that shows the capture is under way
        const char* signal;
        bool archive_never_comes;
    } cases[] = {
        {"video_term", "--video \"$DIR/show.mp4\"", "$DIR/tmp/sarvenith-music-*", "TERM", false},
        {"video_int", "--video \"$DIR/show.mp4\"", "$DIR/tmp/sarvenith-music-*", "INT", false},
        {"frame_term", "--frame 190000 \"$DIR/frame.png\"", "$DIR/.frame.partial-*", "TERM", true},
        {"frames_int", "--capture \"$DIR/frames\"", "$DIR/frames/frame_000030.png", "INT", false},
    };
    // A capture started with SIGINT ignored keeps ignoring it (as after nohup): the test's own
    // runner may have started it so.
    struct sigaction previous {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGINT, &default_action, &previous);
    const fs::path archive = production.dir() / "data.dat";
    const fs::path kept_archive = production.dir() / "data.kept";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.archive_never_comes) {
            fs::rename(archive, kept_archive);
            ASSERT_EQ(mkfifo(archive.c_str(), 0600), 0);
        }
        // Job control on: a background job of a script would otherwise start with SIGINT ignored.
        std::string script =
            "set -m\nDIR='" + production.dir().string() + "'\n" + "TMPDIR=\"$DIR/tmp\" PATH='" +
            bin.string() + "':\"$PATH\" '" + SARVENITH_PLAYER + "' " + test.args +
            " --quiet \"$DIR\" 2>/dev/null & pid=$!\n" + "for i in $(seq 200); do ls " +
            test.wait_for + " >/dev/null 2>&1 && break; sleep 0.05; done\n" + "kill -" +
            test.signal + " $pid\nwait $pid\necho $?\n";
        std::ofstream(production.dir() / "interrupt.sh") << script;
        std::string status =
            output_of("bash '" + (production.dir() / "interrupt.sh").string() + "'");
        if (test.archive_never_comes) {
            fs::remove(archive);
            fs::rename(kept_archive, archive);
        }
        EXPECT_EQ(status, std::string(test.signal) == "TERM" ? "143\n" : "130\n");
        EXPECT_TRUE(partial_files(production.dir()).empty());
        EXPECT_TRUE(fs::is_empty(tmp));
        EXPECT_FALSE(fs::exists(production.dir() / "show.mp4"));
        EXPECT_FALSE(fs::exists(production.dir() / "frame.png"));
        if (fs::exists(production.dir() / "frames")) {
            for (const std::string& name : frame_names(production.dir() / "frames"))
                EXPECT_EQ(read_png(production.dir() / "frames" / name).size(), 640u * 480 * 3);
            fs::remove_all(production.dir() / "frames");
        }
    }
    sigaction(SIGINT, &previous, nullptr);
}

// The progress line counts the frames written and never past its total; the last line is whole.
TEST(Capture, ProgressEndsAtTheFramesWritten) {
    Production production(fades_script);
    const struct {
        const char* options;
        int frames;
    } cases[] = {
        {"--fps 7 --to 1000", 8},
        {"--fps 60 --to 16", 2},
        {"--fps 2 --from 1600", 3},  // the production's end comes a frame after its last entry
    };
    int run = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.options);
        fs::path out = production.dir() / ("progress" + std::to_string(run++));
        int status = 0;
        std::string output = run_player_output(
            "--capture " + quoted(out) + " " + test.options + " " + quoted(production.dir()),
            &status);
        ASSERT_EQ(status, 0) << output;
        EXPECT_EQ(frame_names(out).size(), size_t(test.frames));
        std::string last = output.substr(output.rfind("capture: "));
        std::string count = std::to_string(test.frames);
        EXPECT_EQ(last.rfind("capture: " + count + "/" + count + " frames", 0), 0u) << output;
    }
}

TEST(Capture, FrameCountMatchesTheFrameTimes) {
    for (uint32_t fps : {1u, 3u, 7u, 24u, 60u, 1000u}) {
        for (uint32_t from : {0u, 16u, 999u}) {
            for (uint32_t span : {0u, 1u, 16u, 17u, 999u, 1000u, 4321u}) {
                uint64_t count = 0;
                while (capture_frame_time(from, fps, count) <= from + span)
                    ++count;
                EXPECT_EQ(capture_frame_count(from, from + span, fps), count)
                    << fps << " " << from << " " << span;
            }
        }
    }
}

// An archive cut short inside its first picture: the pictures it takes with it are said to be cut
// off once, and none of them is called missing.
TEST(Capture, DamagedArchiveIsSaidOnce) {
    Production production("INI_01\nFXTIME Object 0 1000\nEND_01\n", object_files::layer_one());
    fs::path archive = production.dir() / "data.dat";
    std::string bytes = file_bytes(archive);
    size_t name = bytes.find("BG_layer_1.jpg");
    ASSERT_NE(name, std::string::npos);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes.substr(0, name + 200);
    int status = 0;
    std::string output = run_player_output(
        "--frame 500 " + quoted(production.dir() / "frame.png") + " " + quoted(production.dir()),
        &status);
    EXPECT_EQ(status, 0) << output;
    size_t said = output.find("cut short before the entry");
    ASSERT_NE(said, std::string::npos) << output;
    EXPECT_EQ(output.find("cut short before the entry", said + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("missing from"), std::string::npos) << output;
}
