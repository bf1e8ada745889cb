// The default production's music: our own electronic track, synthesised from the song written in
// song.cpp. 212 s of 16-bit stereo at 44 100 Hz, 125 beats a minute (a beat is exactly 480 ms, a
// bar of four beats 1920 ms), with sections on bar boundaries that the choreography follows.
// Rendering is deterministic: the same samples on every build and machine, from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

constexpr uint32_t kMusicSampleRate = 44100;
constexpr uint32_t kMusicChannels = 2;
constexpr uint32_t kMusicBeatMs = 480;  // 125 BPM
constexpr uint32_t kMusicBarMs = 4 * kMusicBeatMs;
constexpr uint32_t kMusicDurationMs = 212000;
constexpr uint32_t kMusicFrames = kMusicDurationMs / 1000 * kMusicSampleRate;

struct MusicSection {
    const char* name;
    uint32_t start_ms;  // on a bar boundary
    uint32_t end_ms;    // the next section's start; the last one ends with the track
};

// The sections in order, covering the whole track without gaps.
std::span<const MusicSection> music_sections();

// What the renderer noticed, for the render tool to report.
struct MusicRenderStats {
    uint32_t voices_stolen;    // notes cut short because an instrument ran out of voices
    float peak_before_limit;   // the largest master sample before the output limiter (1 = 0 dBFS)
    uint32_t limited_samples;  // samples the limiter bent (above its linear range)
};

// The whole track, interleaved left/right 16-bit samples; `sample_rate` receives 44 100.
std::vector<int16_t> render_music(uint32_t* sample_rate, MusicRenderStats* stats = nullptr);

// A complete PCM WAV file (RIFF, 16-bit stereo) holding `samples`.
std::vector<unsigned char> music_wav_bytes(const std::vector<int16_t>& samples,
                                           uint32_t sample_rate);

// render_music() as a WAV file in memory: what the production stores as its music entry.
std::vector<unsigned char> render_music_wav();
