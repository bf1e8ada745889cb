// render_music: writes the production's music to a WAV file, to listen to it and measure it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "content/music/music.h"

// Renders the whole track, writes it out as a WAV file and prints timing, limiter figures and the
// loudness of each section. main keeps both the samples and the finished file image in memory:
// file_holds compares the image with what reached the disk, and rms_dbfs measures the samples. The
// exit code is 0 for success or help, 1 when writing or reading back fails, and 2 for a wrong
// argument.
static void print_help() {
    std::printf(
        "Usage: render_music OUTPUT.wav\n"
        "Renders the default production's music (%u s, %u Hz, 16-bit stereo, %u ms a beat)\n"
        "to OUTPUT.wav and lists its sections with their loudness.\n",
        kMusicDurationMs / 1000, kMusicSampleRate, kMusicBeatMs);
}

// RMS of both channels over [start_ms, end_ms), in dBFS.
static double rms_dbfs(const std::vector<int16_t>& samples, uint32_t start_ms, uint32_t end_ms) {
    // Widening to size_t comes first because 212000 * 44100 does not fit in 32 bits. Multiplying
    // by the channels last keeps the index on a left sample: 15360 ms is frame 677376, sample
    // 1354752.
    size_t first = size_t(start_ms) * kMusicSampleRate / 1000 * kMusicChannels;
    size_t end = size_t(end_ms) * kMusicSampleRate / 1000 * kMusicChannels;
    double sum = 0.0;
    for (size_t i = first; i < end; ++i)
        sum += double(samples[i]) * double(samples[i]);
    // Needs a non-empty range, or this divides by zero. Digital silence gives minus infinity.
    return 10.0 * std::log10(sum / double(end - first) / (32768.0 * 32768.0));
}

static bool file_holds(const std::string& path, const std::vector<unsigned char>& bytes) {
    // A file that cannot be opened reads as empty and so fails the comparison.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> read((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return read == bytes;
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_help();
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "render_music: expected one argument, the output WAV file (--help)\n");
        return 2;
    }
    const std::string path = argv[1];
    std::printf("rendering %u s of music...\n", kMusicDurationMs / 1000);
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    uint32_t rate = 0;
    MusicRenderStats stats = {};
    std::vector<int16_t> samples = render_music(&rate, &stats);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<unsigned char> wav = music_wav_bytes(samples, rate);

    {
        // The braces matter: bytes still buffered are flushed when the stream is destroyed, which
        // has to happen before file_holds opens the same path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
        if (!out) {
            std::fprintf(stderr, "render_music: %s: cannot write the file\n", path.c_str());
            return 1;
        }
    }
    if (!file_holds(path, wav)) {
        std::fprintf(stderr, "render_music: %s: the file does not read back as written\n",
                     path.c_str());
        return 1;
    }
    std::printf(
        "rendered in %.2f s; peak before the limiter %.2f dBFS, %u samples limited, "
        "%u voices stolen\n",
        seconds, 20.0 * std::log10(stats.peak_before_limit), stats.limited_samples,
        stats.voices_stolen);
    for (const MusicSection& section : music_sections())
        std::printf("  %-8s %6u - %6u ms  RMS %6.2f dBFS\n", section.name, section.start_ms,
                    section.end_ms, rms_dbfs(samples, section.start_ms, section.end_ms));
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), wav.size());
    return 0;
}
