/*
 * Gives the timeline its milliseconds from one static state: counted since the first music_start,
 * frozen by music_halt, or replaced by the caller's virtual time.
 */
#include "app/music.h"

#include <chrono>

// Until the music is played from the archive, music_time is a monotonic clock started by
// music_start(), so a production still runs to its end.
struct MusicStream {
    std::chrono::steady_clock::time_point started;
    bool halted = false;
    uint32_t halted_at = 0;
};

static MusicStream music_stream_state;
static bool music_started = false;
static bool music_closed = false;
static bool virtual_clock = false;
static uint32_t virtual_time = 0;

MusicStream* music_start() {
    if (!music_started) {
        music_started = true;
        music_stream_state.started = std::chrono::steady_clock::now();
    }
    return &music_stream_state;
}

uint32_t music_read_time(MusicStream* stream) {
    // The order matters: the virtual time wins even over a null or halted stream, and a halted
    // stream answers with its frozen time.
    if (virtual_clock) return virtual_time;
    if (!stream) return 0;
    if (stream->halted) return stream->halted_at;
    auto elapsed = std::chrono::steady_clock::now() - stream->started;
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void music_halt(MusicStream* stream) {
    if (!stream || stream->halted) return;
    // The time is read before halted is set; the other way round, music_read_time would hand back
    // halted_at itself, still 0.
    stream->halted_at = music_read_time(stream);
    stream->halted = true;
}

void music_stop(MusicStream* stream) {
    if (music_closed) return;
    music_halt(stream);
    music_closed = true;
}

void music_use_virtual_clock(bool enabled) { virtual_clock = enabled; }
void music_set_virtual_time(uint32_t ms) { virtual_time = ms; }
