#include "timeline/music.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/diagnose.h"
#include "archive/extract.h"
#include "assets/images.h"
#include "platform/sound.h"
#include "timeline/script.h"

struct MusicStream {
    SoundStream* sound;  // null when the production plays silent
    MusicClock clock;
    bool halted;
    uint32_t halted_at;
    bool paused;
    uint32_t paused_at;
};

static MusicStream music_stream_state;
static bool music_started = false;
static bool music_closed = false;
static bool virtual_clock = false;
static uint32_t virtual_time = 0;

// The music entry's bytes: the stream plays from them, so they stay until the process ends.
static unsigned char* music_data = nullptr;
static uint32_t music_size = 0;

static uint64_t monotonic_now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint32_t music_clock_read(MusicClock* clock, bool stream_live, uint32_t stream_ms,
                          uint64_t now_ns) {
    if (!clock->running_free && !stream_live) {
        clock->running_free = true;
        clock->free_from_ms = std::max(clock->last, stream_ms);
        clock->free_since_ns = now_ns;
    }
    uint32_t time = stream_ms;
    if (clock->running_free) {
        uint64_t since = now_ns > clock->free_since_ns ? now_ns - clock->free_since_ns : 0;
        time = clock->free_from_ms + uint32_t(since / 1000000);
    }
    clock->last = std::max(clock->last, time);
    return clock->last;
}

void music_clock_move(MusicClock* clock, bool stream_live, uint32_t ms, uint64_t now_ns) {
    clock->running_free = !stream_live;
    clock->free_from_ms = ms;
    clock->free_since_ns = now_ns;
    clock->last = ms;
}

// The one line that says why the show is silent.
static SoundStream* silent_because(const std::string& why) {
    fprintf(stderr, "sarvenith: the show plays silent: %s\n", why.c_str());
    return nullptr;
}

// Opens and plays the music; null, after one line saying why, when it cannot be heard. Missing or
// undecodable music and a missing audio device all end the same way: the production plays silent
// on a monotonic clock started here, so it still runs to its end.
static SoundStream* play_music_entry(const char* entry_name) {
    if (!entry_name[0])
        return silent_because("the script names no music");
    if (!sound_init())
        return silent_because("no audio device can be opened");
    std::string music = std::string("music \"") + entry_name + "\" ";
    if (!archive_extract(&music_data, &music_size, entry_name, archive_file_name, "")) {
        ExtractDiagnosis why = diagnose_extract(entry_name, archive_file_name);
        return silent_because(music + (why.text.empty() ? "cannot be extracted" : why.text));
    }
    SoundStream* sound = sound_stream_open_memory(music_data, music_size);
    if (!sound)
        return silent_because(music + "is not music that can be decoded");
    if (const char* reason = sound_unplayable_reason(sound_stream_info(sound))) {
        sound_stream_close(sound);
        return silent_because(music + "cannot be played: " + reason);
    }
    // Full volume is the device's default; there is nothing to set.
    if (!sound_stream_play(sound)) {
        sound_stream_close(sound);
        return silent_because("no audio device takes the music");
    }
    return sound;
}

MusicStream* music_start() {
    if (music_started)
        return &music_stream_state;
    music_started = true;
    MusicStream* stream = &music_stream_state;
    stream->sound = play_music_entry(music_name);
    if (!stream->sound)
        music_clock_read(&stream->clock, false, 0, monotonic_now_ns());
    return stream;
}

uint32_t music_read_time(MusicStream* stream) {
    if (virtual_clock)
        return virtual_time;
    if (!stream)
        return 0;
    if (stream->halted)
        return stream->halted_at;
    if (stream->paused)
        return stream->paused_at;
    bool live = false;
    uint32_t heard = 0;
    if (stream->sound && !stream->clock.running_free) {
        heard = sound_stream_time_ms(stream->sound);
        // When the music ends before the timeline does, the clock goes on in real time from where
        // the music stopped rather than leaving the production on its last frame.
        live = !sound_stream_finished(stream->sound);
    }
    return music_clock_read(&stream->clock, live, heard, monotonic_now_ns());
}

void music_halt(MusicStream* stream) {
    if (!stream || stream->halted)
        return;
    stream->halted_at = music_read_time(stream);
    stream->halted = true;
    if (stream->sound)
        sound_stream_stop(stream->sound);
}

void music_pause(MusicStream* stream) {
    if (!stream || stream->paused || music_closed)
        return;
    stream->paused_at = music_read_time(stream);
    stream->paused = true;
    if (stream->sound)
        sound_stream_stop(stream->sound);
}

// Plays on from `ms`: the stream when there is one that can play from there, otherwise the clock
// alone in real time.
static void play_on_from(MusicStream* stream, uint32_t ms) {
    bool live = stream->sound && sound_stream_seek(stream->sound, ms);
    music_clock_move(&stream->clock, live, ms, monotonic_now_ns());
}

void music_resume(MusicStream* stream) {
    if (!stream || !stream->paused || music_closed)
        return;
    stream->paused = false;
    play_on_from(stream, stream->paused_at);
}

void music_seek(MusicStream* stream, uint32_t ms) {
    if (!stream || music_closed)
        return;
    stream->halted = false;
    if (stream->paused) {
        stream->paused_at = ms;
        return;
    }
    play_on_from(stream, ms);
}

bool music_is_paused(const MusicStream* stream) {
    return stream && stream->paused;
}

void music_stop(MusicStream* stream) {
    if (music_closed)
        return;
    music_halt(stream);
    if (stream && stream->sound) {
        sound_stream_close(stream->sound);
        stream->sound = nullptr;
    }
    sound_close();
    music_closed = true;
}

void music_reset() {
    if (music_started && !music_closed)
        music_stop(&music_stream_state);
    free(music_data);
    music_data = nullptr;
    music_size = 0;
    music_stream_state = MusicStream{};
    music_started = false;
    music_closed = false;
    virtual_clock = false;
    virtual_time = 0;
}

void music_use_virtual_clock(bool enabled) {
    virtual_clock = enabled;
}
void music_set_virtual_time(uint32_t ms) {
    virtual_time = ms;
}
