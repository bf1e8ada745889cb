// Capture for archiving, run as a user runs it: frames drawn at twice the size against the
// ordinary ones, and the lossless video against the single frame and the music it was made from.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/png_file.h"
#include "platform/process.h"
#include "tests/support/flare_sprite_file.h"
#include "tests/support/golden_productions.h"
#include "tests/support/object_production.h"
#include "tests/support/picture_psnr.h"
#include "tests/support/production_files.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Runs the player with `args`; returns its exit status. Standard error goes to `errors` when
// given, else nowhere.
int run_player(const std::string& args, const fs::path& errors = "/dev/null") {
    std::string command =
        std::string("'") + SARVENITH_PLAYER + "' " + args + " 2>" + quoted(errors);
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output_of(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

struct Picture {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
};

Picture read_png(const fs::path& path) {
    Picture picture;
    EXPECT_TRUE(png_read_rgb(path.string(), picture.rgb, picture.width, picture.height)) << path;
    return picture;
}

// Every 2 x 2 block of `big` averaged into one pixel, rounded to the nearest level.
Picture box_reduced(const Picture& big) {
    Picture small;
    small.width = big.width / 2;
    small.height = big.height / 2;
    small.rgb.resize(size_t(small.width) * small.height * 3);
    for (int y = 0; y < small.height; ++y) {
        for (int x = 0; x < small.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int dx, int dy) {
                    return int(big.rgb[(size_t(2 * y + dy) * big.width + 2 * x + dx) * 3 + c]);
                };
                int sum = at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1);
                small.rgb[(size_t(y) * small.width + x) * 3 + c] = uint8_t((sum + 2) / 4);
            }
        }
    }
    return small;
}

// The productions of the capture's golden frames: every effect type at a few of its moments; and
// TextWriter with RTT over its words.
using golden::fades_script;
using golden::flare_script;
using golden::object_script;
using golden::warp_object_script;
using golden::warp_script;
const char* text_script =
    "INI_01\n"
    "FXTIME TextWriter 0 19000\n"
    "FXTIME RTT 17200 1800\n"
    "END_01\n";

// Frames of one production captured at both scales in one run each: a low rate from the first
// time keeps the runs short, and both scales draw the same frames, so their state agrees.
struct ScaleShot {
    const char* name;
    uint32_t time;  // on the run's grid of from + k * 1000 / fps
    double goal = 30;
};

// Fields of many small hard-edged particles: at 1x every triangle edge is all or nothing, in the
// reduced 2x frame edges are partly covered, and the figure counts that as noise. The floors still
// catch a fault: model 5's points left at 15 pixels give 15.5 dB.
constexpr double particle_field_goal = 27;
constexpr double model_29_goal = 21;

struct ScaleRun {
    const char* script;
    uint32_t from, to, fps;
    std::vector<ScaleShot> shots;
};

const ScaleRun scale_runs[] = {
    {fades_script,
     750,
     1750,
     1,
     {{"fade to black over the flash", 750}, {"two fades at once", 1750}}},
    {object_script,
     500,
     4500,
     1,
     {{"Object: the layers alone", 500},
      {"Object: a lit cube in the layers", 1500},
      {"Object: model 29", 2500, model_29_goal},
      {"Object: model 5's points and particles", 3500, particle_field_goal},
      {"Object: additive, shaken layers", 4500}}},
    {flare_script, 550, 14550, 1, {{"FlareFX", 3550}, {"FlareFX in a pulse", 14550}}},
    {text_script, 430, 17430, 2, {{"TextWriter: a word", 16930}, {"RTT over TextWriter", 17430}}},
    {warp_script, 500, 3000, 2, {{"RTT over a fade", 500}, {"RTT over FlareFX", 3000}}},
    {warp_object_script, 1500, 1500, 1, {{"RTT over Object", 1500}}},
};

fs::path frame_of(const fs::path& folder, const ScaleRun& run, uint32_t time) {
    char name[32];
    snprintf(name, sizeof name, "frame_%06u.png", (time - run.from) * run.fps / 1000);
    return folder / name;
}

// Both frames of a shot that misses the goal are kept for a look.
void keep_for_a_look(const fs::path& one, const fs::path& two, const ScaleShot& shot) {
    fs::path folder = fs::path(SARVENITH_BINARY_DIR) / "tests" / "capture" / "scale_misses";
    fs::create_directories(folder);
    std::string stem = std::to_string(shot.time);
    fs::copy_file(one, folder / (stem + "_1x.png"), fs::copy_options::overwrite_existing);
    fs::copy_file(two, folder / (stem + "_2x.png"), fs::copy_options::overwrite_existing);
    printf("  kept in %s\n", folder.c_str());
}

}  // namespace

// The show drawn at twice the size and box-reduced is the ordinary frame but for the edges that
// the finer drawing places differently: the composition does not move. The table of the figures
// is printed.
TEST(ArchivalCapture, TwiceTheSizeReducesToTheOrdinaryFrame) {
    std::vector<PackEntry> entries = golden::effect_entries();
    printf("2x frame box-reduced against the 1x frame:\n");
    for (const ScaleRun& run : scale_runs) {
        ProductionDir dir("scale_" + std::to_string(&run - scale_runs));
        dir.write_script(run.script);
        dir.write_archive(entries);
        std::string range = " --quiet --fps " + std::to_string(run.fps) + " --from " +
                            std::to_string(run.from) + " --to " + std::to_string(run.to) + " ";
        fs::path one = dir.path() / "one", two = dir.path() / "two";
        ASSERT_EQ(run_player("--capture " + quoted(one) + range + quoted(dir.path())), 0);
        ASSERT_EQ(
            run_player("--capture " + quoted(two) + range + "--scale 2 " + quoted(dir.path())), 0);
        for (const ScaleShot& shot : run.shots) {
            SCOPED_TRACE(shot.name);
            Picture ordinary = read_png(frame_of(one, run, shot.time));
            Picture doubled = read_png(frame_of(two, run, shot.time));
            ASSERT_EQ(doubled.width, 1280);
            ASSERT_EQ(doubled.height, 960);
            double figure = psnr(box_reduced(doubled).rgb, ordinary.rgb);
            printf("  %-40s %6u ms  %5.1f dB\n", shot.name, shot.time, figure);
            EXPECT_GE(figure, shot.goal);
            if (figure < shot.goal)
                keep_for_a_look(frame_of(one, run, shot.time), frame_of(two, run, shot.time), shot);
        }
    }
}

namespace {

bool have_ffmpeg() {
    return !find_program("ffmpeg").empty() && !find_program("ffprobe").empty();
}

// What ffmpeg decodes of `stream` ("0:v" or "0:a") of `file` as raw bytes in `format`.
std::string decoded(const fs::path& file, const char* stream, const char* format) {
    return output_of("ffmpeg -v error -nostdin -i " + quoted(file) + " -map " + stream + " " +
                     format + " - 2>/dev/null");
}

}  // namespace

// FFV1 and FLAC: the first picture is the single frame of its time to the byte, the sound is the
// music from that time on to the sample, and the file lasts exactly its frames.
TEST(ArchivalCapture, LosslessVideoKeepsPicturesAndMusicExactly) {
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    ProductionDir dir("lossless");
    std::string script = object_script;
    script.insert(script.find("FXTIME"), "MUSIC music.wav\n");
    std::vector<PackEntry> entries = object_files::layer_one();
    for (PackEntry& model : object_files::object_models(1000, 12000))
        entries.push_back(std::move(model));
    Bytes music = make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 3.0);
    entries.push_back({"music.wav", music});
    dir.write_script(script);
    dir.write_archive(entries);
    write_file(dir.path() / "music.wav", music);

    fs::path video = dir.path() / "show.mkv", single = dir.path() / "single.png";
    // Frames at 500, 540, ... 980 ms: 13 frames at 25 a second, 0.52 s.
    ASSERT_EQ(run_player("--video " + quoted(video) +
                         " --lossless --scale 2 --fps 25 --from 500 --to 999 --quiet " +
                         quoted(dir.path())),
              0);
    ASSERT_EQ(run_player("--frame 500 " + quoted(single) + " --scale 2 " + quoted(dir.path())), 0);

    std::string streams = output_of(
        "ffprobe -v error -show_entries stream=codec_type,codec_name "
        "-of csv=p=0 " +
        quoted(video));
    EXPECT_NE(streams.find("ffv1,video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("flac,audio"), std::string::npos) << streams;
    std::string duration =
        output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(video));
    EXPECT_NEAR(std::atof(duration.c_str()), 0.52, 0.0005) << duration;

    Picture frame = read_png(single);
    std::string pictures = decoded(video, "0:v", "-f rawvideo -pix_fmt rgb24");
    ASSERT_EQ(pictures.size(), 13 * frame.rgb.size());
    EXPECT_TRUE(pictures.compare(0, frame.rgb.size(),
                                 std::string(frame.rgb.begin(), frame.rgb.end())) == 0);

    // 0.5 s into the 22050-a-second tone, 0.52 s of it.
    std::string sound = decoded(video, "0:a", "-f s16le -ac 1");
    std::string tone = decoded(dir.path() / "music.wav", "0:a", "-f s16le -ac 1");
    ASSERT_EQ(sound.size(), size_t(22050 * 13 / 25) * 2);
    ASSERT_GE(tone.size(), size_t(11025 * 2) + sound.size());
    EXPECT_TRUE(tone.compare(11025 * 2, sound.size(), sound) == 0);
}

// Scale, rate and the lossless video's container are checked before anything is drawn.
TEST(ArchivalCapture, RefusesScaleRateAndContainerOutOfRange) {
    ProductionDir dir("archival_refusals");
    dir.write_script(fades_script);
    dir.write_archive({});
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--frame 100 x.png --scale 0", "--scale needs a whole number from 1 to 4"},
        {"--frame 100 x.png --scale 5", "--scale needs a whole number from 1 to 4"},
        {"--capture out --fps 241", "--fps needs a whole number from 1 to 240"},
        {"--video x.mp4 --lossless", "a lossless video is Matroska; name the file .mkv"},
        {"--capture out --lossless", "--lossless goes with --video FILE.mkv"},
    };
    fs::path errors = dir.path() / "errors.txt";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.args);
        EXPECT_EQ(run_player(std::string(test.args) + " " + quoted(dir.path()), errors), 2);
        std::ifstream in(errors);
        std::string said(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(said.find(test.message), std::string::npos) << said;
    }
    // The highest rate is taken: 0, 4, ... 20 ms at 240 frames a second.
    fs::path out = dir.path() / "fast";
    ASSERT_EQ(
        run_player("--capture " + quoted(out) + " --fps 240 --to 20 --quiet " + quoted(dir.path())),
        0);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6);
}
