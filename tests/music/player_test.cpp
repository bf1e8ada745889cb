// The real player under Xvfb with SDL's dummy audio driver: the music clock carries a production
// to its end, with or without music.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/production_files.h"
#include "tests/support/xvfb_server.h"

namespace {

const std::string player_path = std::string(SARVENITH_BINARY_DIR) + "/bin/sarvenith";

// One server for all the cases; made by the first.
std::unique_ptr<XvfbServer> xvfb;

struct PlayerRun {
    int exit_status;  // -1 when it had to be killed
    double seconds;
    std::string error_output;
};

// `audio_driver`: SDL's audio driver. With "disk", SDL writes what the device is given to
// `audio_file`, in the device's format (the music's own, since we ask for it).
PlayerRun run_player(const std::filesystem::path& production, const char* audio_driver = "dummy",
                     const std::filesystem::path& audio_file = {}) {
    auto errors = production / "player_stderr.txt";
    auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        xvfb->export_to_environment();
        setenv("SDL_AUDIODRIVER", audio_driver, 1);
        if (!audio_file.empty())
            setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen(errors.c_str(), "w", stderr);
        execl(player_path.c_str(), player_path.c_str(), "--windowed", production.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    PlayerRun run{-1, 0, ""};
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    run.error_output = text.str();
    return run;
}

class Player : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!xvfb && xvfb_installed())
            xvfb = std::make_unique<XvfbServer>("1024x768x24");
    }
    static void TearDownTestSuite() { xvfb.reset(); }
    void SetUp() override {
        if (!xvfb)
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(xvfb->running()) << xvfb->failure();
        ASSERT_TRUE(std::filesystem::exists(player_path)) << player_path;
    }
};

struct PlayerRow {
    const char* name;
    double music_seconds;  // 0: the archive has no music entry
    const char* audio_driver = "dummy";
    int channels = 2;
    const char* said = "";  // the whole of stderr: why the show is silent, when it is
};

class ProductionEnds : public Player, public ::testing::WithParamInterface<PlayerRow> {};

// A 3-second timeline ends by itself after about 3 seconds, whether the music is there, missing,
// shorter (the clock goes on in real time), longer (the timeline ends first), unheard for want
// of an audio device or of more channels than the device plays. A silent show says why in one
// line.
TEST_P(ProductionEnds, AfterItsTimelineWithExitStatusZero) {
    const PlayerRow& row = GetParam();
    ProductionDir dir(std::string("player_") + row.name);
    std::vector<PackEntry> entries = {{"data\\load\\loading.jpg", make_jpeg(512, 512, true)}};
    if (row.music_seconds > 0) {
        entries.push_back(
            {"data\\music\\tune.wav",
             make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, row.channels, row.music_seconds)});
    }
    dir.write_archive(entries);
    dir.write_script("INI_01 MUSIC data\\music\\tune.wav FXTIME FadeFromBlack 0 3000 END_01\n");

    PlayerRun run = run_player(dir.path(), row.audio_driver);
    EXPECT_EQ(run.exit_status, 0) << run.error_output;
    EXPECT_GE(run.seconds, 3.0);
    // Start-up (window, GL context, loading) comes on top; generous for a loaded machine.
    EXPECT_LT(run.seconds, 9.0);
    EXPECT_EQ(run.error_output, row.said);
    std::cout << "      " << row.name << ": ended after " << run.seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(
    Music, ProductionEnds,
    ::testing::Values(PlayerRow{"wav_3s", 3.0},
                      PlayerRow{"missing", 0, "dummy", 2,
                                "sarvenith: the show plays silent: music "
                                "\"data\\music\\tune.wav\" missing from data.dat\n"},
                      PlayerRow{"shorter_1s", 1.0}, PlayerRow{"longer_6s", 6.0},
                      PlayerRow{"no_audio_device", 3.0, "no_such_driver", 2,
                                "sarvenith: the show plays silent: no audio device can be "
                                "opened\n"},
                      PlayerRow{"nine_channels", 3.0, "dummy", 9,
                                "sarvenith: the show plays silent: music "
                                "\"data\\music\\tune.wav\" cannot be played: it has "
                                "more than 8 channels, and the player plays 1 to 8\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Listens to what the program played: SDL's disk driver keeps every sample given to the device.
// A 3-second 440 Hz tone at amplitude 0.5 must come out as that tone from the first frame on, for
// as long as the production runs.
TEST_F(Player, PlaysTheMusicEntryItself) {
    ProductionDir dir("player_heard");
    dir.write_archive({{"data\\load\\loading.jpg", make_jpeg(512, 512, true)},
                       {"data\\music\\tone.wav",
                        make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3.0, 440, 0.5)}});
    dir.write_script("INI_01 MUSIC data\\music\\tone.wav FXTIME FadeFromBlack 0 3000 END_01\n");
    auto audio_file = dir.path() / "heard.raw";

    PlayerRun run = run_player(dir.path(), "disk", audio_file);
    ASSERT_EQ(run.exit_status, 0) << run.error_output;
    ASSERT_TRUE(std::filesystem::exists(audio_file));
    std::ifstream in(audio_file, std::ios::binary);
    std::vector<float> samples(std::filesystem::file_size(audio_file) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            std::streamsize(samples.size() * sizeof(float)));
    size_t frames = samples.size() / 2;
    ASSERT_GT(frames, size_t(44100 * 2.9)) << "the production ended before its music time 3000";

    size_t first_sound = 0;
    while (first_sound < frames && std::fabs(samples[first_sound * 2]) < 1e-3f)
        first_sound++;
    // SDL's device thread may give the device a buffer of silence or two between opening it and
    // starting it when the machine is busy; then comes the music, from its first frame.
    EXPECT_LT(first_sound, 3u * 1024) << "the music starts with playback";
    if (first_sound < frames) {  // the tone's second frame: nothing of its start was skipped
        EXPECT_NEAR(samples[first_sound * 2], 0.5 * std::sin(2 * M_PI * 440 / 44100), 0.002);
    }
    double sum = 0;
    int crossings = 0;
    size_t from = 4410, to = size_t(44100 * 2.9);
    for (size_t f = from; f < to; ++f) {
        sum += double(samples[f * 2]) * samples[f * 2];
        if (samples[(f - 1) * 2] < 0 && samples[f * 2] >= 0)
            crossings++;
    }
    double rms = std::sqrt(sum / double(to - from));
    double frequency = crossings * 44100.0 / double(to - from);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(frequency, 440, 2);
    std::cout << "      heard " << double(frames) / 44100 << " s, rms " << rms << ", " << frequency
              << " Hz\n";
}

}  // namespace
