// The music played while its thread still decodes it from a solid archive: the device gets the
// entry's sound from the first frame to the last, each byte of the archive is decoded once over
// the pictures before it and the music, and an entry that fails its check at the end is said in
// one line, the sound going silent where the good bytes end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "platform/sound.h"
#include "tests/support/production_files.h"
#include "tests/support/xorshift_bytes.h"
#include "timeline/music.h"
#include "timeline/script.h"

namespace {

constexpr uint32_t rate = 44100, channels = 2;
constexpr const char* music_entry = "data\\music\\tune.wav";
constexpr const char* picture_entry = "data\\load\\loading.jpg";

struct FakeDevice {
    uint32_t channels = 0;
    SoundFill fill = nullptr;
};

FakeDevice fake;

const SoundDevice fake_device = {
    [] { return true; },
    [] {},
    [](uint32_t, uint32_t channels, SoundFill fill) {
        fake.channels = channels;
        fake.fill = fill;
        return true;
    },
    [] {},
    [] {},
    [] {},
    [] {},
    [] { return uint64_t(0); },
};

// A 16-bit stereo WAV of a tone under noise, 16 seconds (2.8 MB): more than one window of the
// decoder, so the stream starts before the entry is whole.
Bytes noisy_wav() {
    uint32_t frames = rate * 16;
    uint32_t data_bytes = frames * channels * 2;
    std::vector<uint8_t> noise = xorshift_bytes(data_bytes, 7);
    Bytes wav(44 + data_bytes);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&wav[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&wav[at], &v, 2); };
    memcpy(&wav[0], "RIFF", 4);
    put32(4, 36 + data_bytes);
    memcpy(&wav[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels * 2);
    put16(32, channels * 2);
    put16(34, 16);
    memcpy(&wav[36], "data", 4);
    put32(40, data_bytes);
    for (uint32_t k = 0; k < frames * channels; ++k) {
        int16_t sample = int16_t(8000 * std::sin(k / 2 * 0.0627) + (noise[k] - 128) * 16);
        put16(44 + 2 * k, uint16_t(sample));
    }
    return wav;
}

// What libsndfile gives for the whole file, as float frames.
std::vector<float> decoded_samples(const Bytes& wav, const std::filesystem::path& scratch) {
    write_file(scratch, wav);
    SF_INFO info{};
    SNDFILE* file = sf_open(scratch.c_str(), SFM_READ, &info);
    std::vector<float> samples(size_t(info.frames) * info.channels);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// Takes buffers from the stream until it has handed every frame of the music and a little more.
std::vector<float> play_through(size_t music_samples) {
    std::vector<float> heard;
    std::vector<float> buffer(1024 * channels);
    while (heard.size() < music_samples + buffer.size()) {
        fake.fill(buffer.data(), 1024);
        heard.insert(heard.end(), buffer.begin(), buffer.end());
    }
    return heard;
}

struct StreamRow {
    const char* name;
    bool damaged;  // a byte near the end of the packed music flipped
};

class MusicWhileDecoded : public ::testing::TestWithParam<StreamRow> {};

TEST_P(MusicWhileDecoded, PlaysFromTheFirstFrame) {
    const StreamRow& row = GetParam();
    ProductionDir dir(std::string("music_stream_") + row.name, true);
    Bytes picture = make_jpeg(256, 256, true);
    Bytes wav = noisy_wav();
    PackOptions options;
    options.method = 1;
    options.solid = true;
    Bytes archive = pack_archive({{picture_entry, picture}, {music_entry, wav}}, options);
    if (row.damaged)
        archive[archive.size() - 64] ^= 0x5A;
    write_file(dir.path() / "data.dat", archive);
    std::vector<float> source = decoded_samples(wav, dir.path() / "source.wav");

    archive_reset();
    archive_set_log_path(nullptr);
    music_reset();
    sound_use_device(&fake_device);
    strcpy(music_name, music_entry);
    uint64_t before = archive_bytes_decoded();
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(archive_extract(&bytes, &size, picture_entry, "data.dat", ""));
    free(bytes);

    testing::internal::CaptureStderr();
    MusicStream* stream = music_start();
    ASSERT_NE(fake.fill, nullptr);
    std::vector<float> heard = play_through(source.size());
    music_wait_decoded();
    std::string said = testing::internal::GetCapturedStderr();

    // The sound is the entry's from the first frame, up to where the good bytes end when damaged;
    // silence after.
    size_t same = 0;
    while (same < source.size() && heard[same] == source[same])
        ++same;
    for (size_t k = same; k < heard.size(); ++k)
        ASSERT_EQ(heard[k], 0.0f) << "sample " << k << " of " << source.size();
    if (row.damaged) {
        EXPECT_EQ(
            said.rfind("sarvenith: the show plays silent: music \"data\\music\\tune.wav\" ", 0), 0u)
            << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
        EXPECT_EQ(same, source.size());
        EXPECT_EQ(said, "");
        EXPECT_EQ(archive_bytes_decoded() - before, picture.size() + wav.size());
    }
    music_stop(stream);
    music_reset();
    sound_use_device(nullptr);
    fake = FakeDevice{};
    archive_reset();
}

// Leaving the process while the thread decodes (as the out-of-memory path does) ends with the
// status asked for, not through std::terminate on a thread never joined.
TEST(MusicWhileDecodedDeathTest, ExitWhileDecodingKeepsTheStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ProductionDir dir("music_stream_exit", true);
    PackOptions options;  // stored: the thread only has to be running
    options.method = 0;
    write_file(dir.path() / "data.dat", pack_archive({{music_entry, noisy_wav()}}, options));
    EXPECT_EXIT(
        {
            archive_reset();
            archive_set_log_path(nullptr);
            music_reset();
            sound_use_device(&fake_device);
            strcpy(music_name, music_entry);
            music_start();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

const StreamRow stream_rows[] = {{"Whole", false}, {"DamagedNearTheEnd", true}};
INSTANTIATE_TEST_SUITE_P(Rows, MusicWhileDecoded, ::testing::ValuesIn(stream_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
