#include "platform/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "tests/support/production_files.h"
#include "timeline/music.h"

namespace {

// ---- a fake device: the test decides when a buffer is taken and what time it is ----------------

struct FakeDevice {
    bool present = true;
    bool opened = false;
    uint32_t rate = 0;
    uint32_t channels = 0;
    SoundFill fill = nullptr;
    uint64_t now_ns = 0;
    std::vector<float> played;  // every sample the device was given, music and silence
};

FakeDevice fake;

const SoundDevice fake_device = {
    [] { return fake.present; },
    [] {},
    [](uint32_t rate, uint32_t channels, SoundFill fill) {
        if (!fake.present)
            return false;
        fake.opened = true;
        fake.rate = rate;
        fake.channels = channels;
        fake.fill = fill;
        return true;
    },
    [] {},
    [] {},
    [] {},
    [] { fake.opened = false; },
    [] { return fake.now_ns; },
};

// The device takes one buffer of `frames` frames at the current fake time.
void take_buffer(uint32_t frames) {
    std::vector<float> buffer(size_t(frames) * fake.channels, 99.0f);
    fake.fill(buffer.data(), frames);
    fake.played.insert(fake.played.end(), buffer.begin(), buffer.end());
}

void advance_ms(double ms) {
    fake.now_ns += uint64_t(ms * 1e6);
}

class FakeDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeDevice{};
        sound_use_device(&fake_device);
        ASSERT_TRUE(sound_init());
    }
    void TearDown() override {
        sound_close();
        sound_use_device(nullptr);
    }
};

// ---- decoding each format from memory -----------------------------------------------------------

struct FormatRow {
    const char* name;
    int format;
    double frequency_tolerance;  // Hz
    double rms_tolerance;
};

double rms_of(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// Rising zero crossings per second of one channel.
double frequency_of(const std::vector<float>& samples, size_t channels, size_t from_frame,
                    size_t to_frame, double rate) {
    int crossings = 0;
    for (size_t f = from_frame + 1; f < to_frame; ++f) {
        if (samples[(f - 1) * channels] < 0 && samples[f * channels] >= 0)
            crossings++;
    }
    return crossings * rate / double(to_frame - from_frame);
}

// Keeps what the device was given, for a person to listen to: build/tests/audio/<name>.wav.
void save_played(const std::vector<float>& samples, uint32_t rate, uint32_t channels,
                 const std::string& name) {
    auto dir = std::filesystem::path(SARVENITH_BINARY_DIR) / "tests" / "audio";
    std::filesystem::create_directories(dir);
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open((dir / (name + ".wav")).c_str(), SFM_WRITE, &info);
    if (!file)
        return;
    sf_writef_float(file, samples.data(), sf_count_t(samples.size() / channels));
    sf_close(file);
}

class Formats : public FakeDeviceTest, public ::testing::WithParamInterface<FormatRow> {};

// A one-second 440 Hz stereo tone at amplitude 0.5 reaches the device as that tone, whole, in the
// file's own rate, followed by silence: heard, not just opened.
TEST_P(Formats, DecodeFromMemoryAndReachTheDeviceAsTheTone) {
    const FormatRow& row = GetParam();
    Bytes file = make_tone(row.format, 44100, 2, 1.0);
    if (file.empty())
        GTEST_SKIP() << "this libsndfile cannot write " << row.name;

    SoundStream* stream = sound_stream_open_memory(file.data(), uint32_t(file.size()));
    ASSERT_NE(stream, nullptr);
    SoundInfo info = sound_stream_info(stream);
    EXPECT_STREQ(info.format, row.name);
    EXPECT_EQ(info.rate, 44100u);
    EXPECT_EQ(info.channels, 2u);
    ASSERT_TRUE(sound_stream_play(stream));
    EXPECT_EQ(fake.rate, 44100u);
    EXPECT_EQ(fake.channels, 2u);
    for (int i = 0; i < 50; ++i)
        take_buffer(1024);  // 1.16 s

    save_played(fake.played, 44100, 2, std::string("tone_") + row.name);
    const std::vector<float>& pcm = fake.played;
    double rms = rms_of(pcm, 2 * 4410, 2 * 39690);  // 0.1 s to 0.9 s
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), row.rms_tolerance);
    EXPECT_NEAR(frequency_of(pcm, 2, 4410, 39690, 44100), 440, row.frequency_tolerance);
    for (size_t i = 0; i < 2 * 39690; i += 2)
        ASSERT_NEAR(pcm[i], pcm[i + 1], 0.02f) << i;
    // After the music the device gets silence, never stale buffer contents.
    EXPECT_LT(rms_of(pcm, 2 * 46000, pcm.size()), 1e-4);
    sound_stream_close(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Music, Formats,
    ::testing::Values(FormatRow{"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0.005},
                      FormatRow{"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 0.005},
                      FormatRow{"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 3, 0.03},
                      FormatRow{"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 3, 0.03}),
    [](const auto& info) {
        std::string name = info.param.name;
        return name.substr(0, name.find(' '));
    });

TEST(SoundProbe, GivesFormatAndExactDurationOrRefuses) {
    Bytes wav = make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 3.0);
    SoundInfo info{};
    ASSERT_TRUE(sound_probe_memory(wav.data(), uint32_t(wav.size()), &info));
    EXPECT_STREQ(info.format, "WAV");
    EXPECT_EQ(info.duration_ms, 3000u);
    Bytes junk(4000, 0x41);
    EXPECT_FALSE(sound_probe_memory(junk.data(), uint32_t(junk.size()), &info));
    EXPECT_FALSE(sound_probe_memory(nullptr, 0, &info));
    EXPECT_EQ(sound_stream_open_memory(junk.data(), uint32_t(junk.size())), nullptr);
    EXPECT_EQ(sound_stream_open_memory(nullptr, 0), nullptr);
}

// ---- the position: handed minus in flight
// --------------------------------------------------------

TEST(FramesInFlight, LatestBufferWaitsWhileThePreviousOnePlays) {
    struct Row {
        uint32_t last, previous;
        uint64_t elapsed, in_flight;
    } rows[] = {
        {1024, 1024, 0, 2048},     // both buffers ahead of the speaker
        {1024, 1024, 500, 1548},   // half of the playing one heard
        {1024, 1024, 1024, 1024},  // the playing one is out
        {1024, 1024, 5000, 1024},  // device late: the latest one still waits
        {300, 1024, 1024, 300},    // the music ended inside the latest buffer
        {0, 300, 100, 200},        // silence after the music's last frames
        {0, 300, 400, 0},         {0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sound_frames_in_flight(row.last, row.previous, row.elapsed), row.in_flight)
            << row.last << " " << row.previous << " " << row.elapsed;
    }
}

// 8000 Hz makes one 1000-frame buffer 125 ms.
TEST_F(FakeDeviceTest, PositionIsWhatTheListenerHeardWithLatencyTakenOff) {
    Bytes wav = make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 1.0);
    SoundStream* stream = sound_stream_open_memory(wav.data(), uint32_t(wav.size()));
    ASSERT_TRUE(sound_stream_play(stream));
    EXPECT_EQ(sound_stream_time_ms(stream), 0u);
    take_buffer(1000);  // t = 0: 1000 frames handed, none heard
    EXPECT_EQ(sound_stream_time_ms(stream), 0u);
    advance_ms(125);
    take_buffer(1000);  // the first buffer starts playing
    EXPECT_EQ(sound_stream_time_ms(stream), 0u);
    advance_ms(50);
    EXPECT_EQ(sound_stream_time_ms(stream), 50u);
    advance_ms(75);
    take_buffer(1000);
    EXPECT_EQ(sound_stream_time_ms(stream), 125u);  // 3000 handed, 2000 in front of the speaker
    advance_ms(100);
    EXPECT_EQ(sound_stream_time_ms(stream), 225u);
    advance_ms(500);  // the device stalls: the position stops at what was surely heard
    EXPECT_EQ(sound_stream_time_ms(stream), 250u);
    sound_stream_close(stream);
}

TEST_F(FakeDeviceTest, PositionNeverGoesBackwardsWhenBuffersComeEarly) {
    Bytes wav = make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 2.0);
    SoundStream* stream = sound_stream_open_memory(wav.data(), uint32_t(wav.size()));
    ASSERT_TRUE(sound_stream_play(stream));
    uint32_t last = 0;
    // Buffers 125 ms long, taken with a jitter of up to +-40 ms.
    const double gaps[] = {125, 85, 165, 90, 160, 125, 100, 150, 86, 164};
    take_buffer(1000);
    for (double gap : gaps) {
        for (int step = 0; step < 4; ++step) {
            advance_ms(gap / 4);
            uint32_t now = sound_stream_time_ms(stream);
            EXPECT_GE(now, last);
            last = now;
        }
        take_buffer(1000);
        uint32_t now = sound_stream_time_ms(stream);
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_GT(last, 1000u);
    sound_stream_close(stream);
}

TEST_F(FakeDeviceTest, FinishedOnceTheLastFrameIsHeardAndStopKeepsThePosition) {
    Bytes wav = make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 0.3);  // 2400 frames
    SoundStream* stream = sound_stream_open_memory(wav.data(), uint32_t(wav.size()));
    ASSERT_TRUE(sound_stream_play(stream));
    for (int i = 0; i < 3; ++i) {  // 1000, 1000, then the last 400 and silence
        take_buffer(1000);
        advance_ms(125);
        EXPECT_FALSE(sound_stream_finished(stream));
    }
    take_buffer(1000);  // silence; the last 400 frames are playing now
    advance_ms(25);
    EXPECT_FALSE(sound_stream_finished(stream));
    advance_ms(25);
    EXPECT_TRUE(sound_stream_finished(stream));
    EXPECT_EQ(sound_stream_time_ms(stream), 300u);
    sound_stream_close(stream);

    stream = sound_stream_open_memory(wav.data(), uint32_t(wav.size()));
    ASSERT_TRUE(sound_stream_play(stream));
    take_buffer(1000);
    advance_ms(125);
    take_buffer(1000);
    advance_ms(100);
    sound_stream_stop(stream);
    EXPECT_EQ(sound_stream_time_ms(stream), 100u);
    fake.played.clear();
    take_buffer(1000);  // stopped: silence from now on
    EXPECT_LT(rms_of(fake.played, 0, fake.played.size()), 1e-6);
    advance_ms(500);
    EXPECT_EQ(sound_stream_time_ms(stream), 100u);
    sound_stream_close(stream);
}

// The tone make_tone writes, at frame `frame` of `rate`.
float tone_at(uint64_t frame, double rate) {
    return float(0.5 * std::sin(2 * M_PI * 440 * double(frame) / rate));
}

// A seek, backwards or forwards, from playing, stopped or finished: the next buffer holds the
// music from the new place, and the position reads the new place until that buffer is heard, then
// moves on with the same latency correction as from the start.
TEST_F(FakeDeviceTest, SeekPlaysFromTheNewPlaceAndThePositionFollowsIt) {
    Bytes wav = make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 2.0);  // 16000 frames
    struct Row {
        const char* name;
        int buffers_before;  // buffers taken (125 ms apart) before the seek
        bool stop_first;
        uint32_t to_ms;
    } rows[] = {
        {"back while playing", 6, false, 250},
        {"forward while playing", 2, false, 1500},
        {"stopped", 3, true, 1000},
        {"after the end", 18, false, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SoundStream* stream = sound_stream_open_memory(wav.data(), uint32_t(wav.size()));
        ASSERT_TRUE(sound_stream_play(stream));
        for (int i = 0; i < row.buffers_before; ++i) {
            take_buffer(1000);
            advance_ms(125);
        }
        if (row.stop_first)
            sound_stream_stop(stream);
        ASSERT_TRUE(sound_stream_seek(stream, row.to_ms));
        EXPECT_FALSE(sound_stream_finished(stream));
        EXPECT_EQ(sound_stream_time_ms(stream), row.to_ms);
        fake.played.clear();
        take_buffer(1000);
        uint64_t first = uint64_t(row.to_ms) * 8;
        for (uint64_t f = 0; f < 1000; f += 97)
            ASSERT_NEAR(fake.played[f], tone_at(first + f, 8000), 1e-3) << f;
        EXPECT_EQ(sound_stream_time_ms(stream), row.to_ms);
        advance_ms(125);
        take_buffer(1000);  // the first buffer from the new place starts playing
        EXPECT_EQ(sound_stream_time_ms(stream), row.to_ms);
        advance_ms(50);
        EXPECT_EQ(sound_stream_time_ms(stream), row.to_ms + 50);
        sound_stream_close(stream);
    }
}

TEST_F(FakeDeviceTest, NoDeviceMeansTheStreamDoesNotPlay) {
    Bytes wav = make_tone(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 0.3);
    fake.present = false;
    SoundStream* stream = sound_stream_open_memory(wav.data(), uint32_t(wav.size()));
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(sound_stream_play(stream));
    EXPECT_EQ(sound_stream_time_ms(stream), 0u);
    EXPECT_FALSE(sound_stream_finished(stream));
    sound_stream_close(stream);
}

// ---- the clock the timeline follows -------------------------------------------------------------

constexpr uint64_t ms = 1000000;  // nanoseconds

TEST(MusicClock, FollowsTheStreamAndNeverGoesBackwards) {
    MusicClock clock{};
    EXPECT_EQ(music_clock_read(&clock, true, 0, 0), 0u);
    EXPECT_EQ(music_clock_read(&clock, true, 40, 40 * ms), 40u);
    EXPECT_EQ(music_clock_read(&clock, true, 35, 50 * ms), 40u);  // a stream that slipped back
    EXPECT_EQ(music_clock_read(&clock, true, 80, 90 * ms), 80u);
    EXPECT_EQ(music_clock_read(&clock, true, 80, 500 * ms), 80u);  // a stalled stream holds
}

TEST(MusicClock, SilentProductionRunsOnRealTimeFromItsStart) {
    MusicClock clock{};
    uint64_t start = 7000 * ms;
    EXPECT_EQ(music_clock_read(&clock, false, 0, start), 0u);
    EXPECT_EQ(music_clock_read(&clock, false, 0, start + 1500 * ms), 1500u);
    EXPECT_EQ(music_clock_read(&clock, false, 0, start + 209001 * ms), 209001u);
}

TEST(MusicClock, MusicThatEndsEarlyGoesOnInRealTimeFromWhereItStopped) {
    MusicClock clock{};
    EXPECT_EQ(music_clock_read(&clock, true, 2990, 3000 * ms), 2990u);
    EXPECT_EQ(music_clock_read(&clock, false, 3000, 3010 * ms), 3000u);  // the last frame heard
    EXPECT_EQ(music_clock_read(&clock, false, 3000, 4010 * ms), 4000u);
    // Once it runs free it stays free: a stream position read later changes nothing.
    EXPECT_EQ(music_clock_read(&clock, true, 0, 5010 * ms), 5000u);
}

// A seek moves the clock, backwards too, and the clock goes on from there as from a start: with
// the stream while it is live, in real time while it is not.
TEST(MusicClock, MoveStartsAgainFromTheNewTime) {
    MusicClock clock{};
    EXPECT_EQ(music_clock_read(&clock, true, 5000, 100 * ms), 5000u);
    music_clock_move(&clock, true, 1000, 200 * ms);
    EXPECT_EQ(music_clock_read(&clock, true, 1000, 200 * ms), 1000u);
    EXPECT_EQ(music_clock_read(&clock, true, 1040, 240 * ms), 1040u);
    EXPECT_EQ(music_clock_read(&clock, true, 990, 250 * ms), 1040u);  // never back between moves

    music_clock_move(&clock, false, 3000, 1000 * ms);  // silent: real time from the new place
    EXPECT_EQ(music_clock_read(&clock, false, 0, 1500 * ms), 3500u);
    music_clock_move(&clock, true, 200, 2000 * ms);  // a live stream again after the end
    EXPECT_EQ(music_clock_read(&clock, true, 230, 2030 * ms), 230u);
}

}  // namespace
