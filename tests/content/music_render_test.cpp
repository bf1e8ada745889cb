// The production's music, measured from the rendered samples: its format and length, its level
// (peak, clipping, DC), that it is stereo, that its beats fall on the documented grid, and that
// every section is as loud as docs/PRODUCTION.md says.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "content/music/music.h"

namespace {

// The track is rendered once per test process: it takes seconds.
struct Rendered {
    std::vector<int16_t> samples;
    uint32_t rate = 0;
};

const Rendered& rendered() {
    static const Rendered track = [] {
        Rendered r;
        r.samples = render_music(&r.rate);
        return r;
    }();
    return track;
}

size_t frame_at_ms(uint32_t ms) {
    return size_t(ms) * kMusicSampleRate / 1000;
}

double to_dbfs(double amplitude) {
    return 20.0 * std::log10(amplitude / 32768.0);
}

// RMS over both channels of [start_ms, end_ms), in dBFS.
double rms_dbfs(const std::vector<int16_t>& samples, uint32_t start_ms, uint32_t end_ms) {
    double sum = 0.0;
    size_t first = frame_at_ms(start_ms) * 2;
    size_t end = frame_at_ms(end_ms) * 2;
    for (size_t i = first; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return to_dbfs(std::sqrt(sum / double(end - first)));
}

// The sections and their loudness as docs/PRODUCTION.md gives them: the choreography is written
// against these times, and the loudness is what a listener hears of each section.
struct SectionRow {
    const char* name;
    uint32_t start_ms, end_ms;
    double rms_dbfs;
};

const SectionRow documented_sections[] = {
    {"Intro", 0, 15360, -22.1},        {"Build", 15360, 46080, -13.9},
    {"Drop 1", 46080, 76800, -12.2},   {"Break", 76800, 107520, -17.2},
    {"Rise", 107520, 122880, -13.7},   {"Drop 2", 122880, 153600, -11.9},
    {"Bridge", 153600, 168960, -15.2}, {"Finale", 168960, 199680, -11.8},
    {"Outro", 199680, 212000, -15.3},
};

void PrintTo(const SectionRow& row, std::ostream* out) {
    *out << row.name;
}

constexpr double kLoudnessTolerance = 0.5;  // dB

class MusicSectionTest : public testing::TestWithParam<SectionRow> {};

TEST_P(MusicSectionTest, IsWhereAndAsLoudAsDocumented) {
    const SectionRow& row = GetParam();
    const MusicSection* found = nullptr;
    for (const MusicSection& section : music_sections())
        if (std::strcmp(section.name, row.name) == 0)
            found = &section;
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found->start_ms, row.start_ms);
    EXPECT_EQ(found->end_ms, row.end_ms);
    EXPECT_NEAR(rms_dbfs(rendered().samples, row.start_ms, row.end_ms), row.rms_dbfs,
                kLoudnessTolerance);
}

TEST_P(MusicSectionTest, HasNoDcOffset) {
    const SectionRow& row = GetParam();
    const std::vector<int16_t>& samples = rendered().samples;
    for (int channel = 0; channel < 2; ++channel) {
        double sum = 0.0;
        size_t first = frame_at_ms(row.start_ms);
        size_t end = frame_at_ms(row.end_ms);
        for (size_t frame = first; frame < end; ++frame)
            sum += samples[2 * frame + channel];
        EXPECT_LT(std::fabs(sum / double(end - first)), 0.0005 * 32768.0)
            << row.name << " channel " << channel;
    }
}

std::string section_test_name(const testing::TestParamInfo<SectionRow>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sections, MusicSectionTest, testing::ValuesIn(documented_sections),
                         section_test_name);

TEST(MusicSections, CoverTheTrackOnBarBoundaries) {
    uint32_t expected_start = 0;
    for (const MusicSection& section : music_sections()) {
        EXPECT_EQ(section.start_ms, expected_start) << section.name;
        EXPECT_EQ(section.start_ms % kMusicBarMs, 0u) << section.name;
        EXPECT_LT(section.start_ms, section.end_ms) << section.name;
        expected_start = section.end_ms;
    }
    EXPECT_EQ(expected_start, kMusicDurationMs);
}

TEST(MusicTrack, IsTheDocumentedLengthAndRate) {
    const Rendered& track = rendered();
    EXPECT_EQ(track.rate, 44100u);
    ASSERT_EQ(track.samples.size() % 2, 0u);
    double seconds = double(track.samples.size() / 2) / track.rate;
    EXPECT_NEAR(seconds, 212.0, 588.0 / 44100.0);  // one render block
}

TEST(MusicTrack, PeaksAtMostOneDecibelBelowFullScale) {
    int peak = 0;
    for (int16_t sample : rendered().samples)
        peak = std::max(peak, std::abs(int(sample)));
    EXPECT_LE(to_dbfs(peak), -1.0);
    EXPECT_GT(to_dbfs(peak), -6.0) << "the loud sections should come close to the ceiling";
}

// A clipped wave leaves flat tops: the same loud value on a run of samples. (Loud low notes hold a
// value for a few samples at their crests; a clipper holds it for many.)
TEST(MusicTrack, HasNoFlatToppedPeaks) {
    const std::vector<int16_t>& samples = rendered().samples;
    const int loud = int(32768.0 * std::pow(10.0, -3.0 / 20.0));
    const size_t run = 8;
    size_t flat_tops = 0;
    for (size_t i = 2 * run; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) <= loud)
            continue;
        size_t same = 1;
        while (same < run && samples[i - 2 * same] == samples[i])
            ++same;
        if (same == run)
            ++flat_tops;
    }
    EXPECT_EQ(flat_tops, 0u);
}

// No click at either end: the pad fades in from nothing and the tail fades out to nothing.
TEST(MusicTrack, BeginsAndEndsInSilence) {
    const std::vector<int16_t>& samples = rendered().samples;
    int start_peak = 0;
    int end_peak = 0;
    for (size_t i = 0; i < frame_at_ms(5) * 2; ++i)
        start_peak = std::max(start_peak, std::abs(int(samples[i])));
    for (size_t i = 0; i < frame_at_ms(20) * 2; ++i)
        end_peak = std::max(end_peak, std::abs(int(samples[samples.size() - 1 - i])));
    EXPECT_LT(to_dbfs(start_peak + 1), -60.0);
    EXPECT_LT(to_dbfs(end_peak + 1), -60.0);
}

// The two sides differ: the pad, the echoes and the room spread the track across the field.
TEST(MusicTrack, IsWideStereo) {
    const std::vector<int16_t>& samples = rendered().samples;
    for (const SectionRow& row : documented_sections) {
        double mid = 0.0;
        double side = 0.0;
        for (size_t frame = frame_at_ms(row.start_ms); frame < frame_at_ms(row.end_ms); ++frame) {
            double left = samples[2 * frame];
            double right = samples[2 * frame + 1];
            mid += (left + right) * (left + right);
            side += (left - right) * (left - right);
        }
        EXPECT_GT(10.0 * std::log10(side / mid), -25.0) << row.name;
    }
}

// In the drops the kick starts every beat: the 40 ms after the beats of the documented grid carry
// far more energy than the 40 ms before them, and the grid shifted by any other offset up to
// 200 ms lines up less well. A track off its tempo, or with the drums shifted against the grid,
// fails here, and the choreography's flashes would miss the beat.
double onset_strength(const std::vector<int16_t>& samples, const SectionRow& row, int offset_ms) {
    const size_t window = frame_at_ms(40);
    auto energy = [&](size_t first) {
        double sum = 0.0;
        for (size_t i = 2 * first; i < 2 * (first + window); ++i)
            sum += double(samples[i]) * samples[i];
        return sum;
    };
    double after = 0.0;
    double before = 0.0;
    for (uint32_t ms = row.start_ms + kMusicBeatMs; ms + kMusicBeatMs < row.end_ms;
         ms += kMusicBeatMs) {
        size_t beat = frame_at_ms(uint32_t(int(ms) + offset_ms));
        after += energy(beat);
        before += energy(beat - window);
    }
    return after / before;
}

TEST(MusicTrack, KicksLandOnTheBeatGrid) {
    const std::vector<int16_t>& samples = rendered().samples;
    for (const SectionRow& row : documented_sections) {
        if (std::strncmp(row.name, "Drop", 4) != 0 && std::strcmp(row.name, "Finale") != 0)
            continue;
        double on_grid = onset_strength(samples, row, 0);
        EXPECT_GT(on_grid, 2.0) << row.name;
        for (int offset = -200; offset <= 200; offset += 10) {
            if (offset == 0)
                continue;
            EXPECT_LT(onset_strength(samples, row, offset), on_grid)
                << row.name << ", grid shifted by " << offset << " ms";
        }
    }
}

// The WAV the production stores reads back through libsndfile as the rendered samples, and a
// second render gives the same bytes.
TEST(MusicWav, ReadsBackAsTheRenderedTrackAndRendersTheSameTwice) {
    const Rendered& track = rendered();
    std::vector<unsigned char> wav = music_wav_bytes(track.samples, track.rate);

    std::string path = testing::TempDir() + "music_render_test.wav";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(wav.data(), 1, wav.size(), file), wav.size());
    std::fclose(file);

    SF_INFO info = {};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(size_t(info.frames), track.samples.size() / 2);
    std::vector<int16_t> read(track.samples.size());
    EXPECT_EQ(sf_readf_short(sound, read.data(), info.frames), info.frames);
    sf_close(sound);
    std::remove(path.c_str());
    EXPECT_TRUE(read == track.samples);

    EXPECT_TRUE(render_music_wav() == wav);
}

}  // namespace
