// music_start and music_stop run once per process, so this program holds a single test of them.
#include "timeline/music.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/extract.h"
#include "platform/sound.h"
#include "tests/support/production_files.h"
#include "timeline/script.h"

namespace {

struct FakeDevice {
    int inits = 0, opens = 0, closes = 0, quits = 0;
    uint32_t rate = 0, channels = 0;
    SoundFill fill = nullptr;
    uint64_t now_ns = 0;
};

FakeDevice fake;

// The lambdas capture nothing, so what they count and keep goes into the global `fake`; the first
// adds to `inits` and reports success in one expression.
const SoundDevice fake_device = {
    [] { return ++fake.inits > 0; },
    [] { fake.quits++; },
    [](uint32_t rate, uint32_t channels, SoundFill fill) {
        fake.opens++;
        fake.rate = rate;
        fake.channels = channels;
        fake.fill = fill;
        return true;
    },
    [] {},
    [] {},
    [] {},
    [] { fake.closes++; },
    [] { return fake.now_ns; },
};

// Plays the device's part by pulling one buffer. `fill` is null until the device is opened, so
// music_start must come first.
void take_buffer(uint32_t frames) {
    std::vector<float> buffer(size_t(frames) * fake.channels);
    fake.fill(buffer.data(), frames);
}

TEST(Music, StartsOncePlaysTheScriptsEntryAndStopsOnce) {
    archive_set_log_path(nullptr);
    ProductionDir dir("music", true);
    dir.write_archive(
        {{"data\\music\\tune.flac", make_tone(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 2.0)}});
    strcpy(music_name, "data\\music\\tune.flac");
    sound_use_device(&fake_device);

    MusicStream* stream = music_start();
    ASSERT_NE(stream, nullptr);
    // A second start hands back the running stream and leaves the device alone, so `opens` stays
    // at 1.
    EXPECT_EQ(music_start(), stream);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.rate, 8000u);  // the file's own rate

    // 1000-frame buffers are 125 ms at 8000 Hz; the clock is what has been heard.
    take_buffer(1000);
    fake.now_ns += 125000000;
    take_buffer(1000);
    fake.now_ns += 125000000;
    take_buffer(1000);
    // 3000 frames are handed over and the last two buffers are still in flight: 1000 heard, 1000 /
    // 8000 s = 125 ms.
    EXPECT_EQ(music_read_time(stream), 125u);

    music_use_virtual_clock(true);
    music_set_virtual_time(40000);
    EXPECT_EQ(music_read_time(stream), 40000u);
    // The virtual 40000 must leave no trace in the real clock, which reads 125 again below.
    music_use_virtual_clock(false);

    music_halt(stream);
    // Longer than a 125 ms buffer, so a stream still running would have moved on to 250.
    fake.now_ns += 500000000;
    EXPECT_EQ(music_read_time(stream), 125u);  // a halted stream keeps its time

    music_stop(stream);
    music_stop(stream);
    // The second stop must not reach the device again.
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.quits, 1);
    sound_use_device(nullptr);
}

}  // namespace
