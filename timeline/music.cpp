#include "timeline/music.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "archive/diagnose.h"
#include "archive/extract.h"
#include "assets/images.h"
#include "assets/read_ahead.h"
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

// The music entry is the largest part of the archive and lies at its end: it is decoded on a
// thread of its own, started after the load pass, and the stream plays from the decoder's output
// block while it grows. The extractor is the thread's alone until music_wait_decoded.
struct MusicBytes {
    std::mutex lock;
    std::condition_variable arrived;
    const unsigned char* data = nullptr;  // the output block, once the decoder writes into it
    uint32_t size = 0;                    // the entry's unpacked size
    uint32_t ready = 0;                   // bytes of the block decoded so far
    bool ended = false;                   // the extraction returned
    bool extracted = false;               // and gave every byte, CRC checked
    bool heard = false;                   // the stream plays from the bytes
    std::string failure;                  // why the extraction failed, once it ended
};

static MusicBytes music_bytes;
static std::thread music_decoder;
static bool music_decoding_ahead = false;  // the thread was started before music_start

// The bytes the stream waits for before it opens: its header and a first stretch of sound.
constexpr uint32_t music_first_part = 64 * 1024;

static void music_grown(void*, const unsigned char* output, uint32_t size, uint32_t written) {
    std::lock_guard<std::mutex> hold(music_bytes.lock);
    if (written == music_bytes.ready && music_bytes.data)
        return;
    music_bytes.data = output;
    music_bytes.size = size;
    music_bytes.ready = written;
    music_bytes.arrived.notify_all();
}

// The extraction failed and is about to give the block back: no read touches it from here on.
static void music_lost(void*) {
    std::lock_guard<std::mutex> hold(music_bytes.lock);
    music_bytes.data = nullptr;
    music_bytes.ready = 0;
    music_bytes.arrived.notify_all();
}

static const ArchiveOutputWatch music_watch = {music_grown, music_lost, nullptr};

#ifndef __EMSCRIPTEN__
// The stream's reads: they wait for bytes not yet decoded; after a failure they read nothing.
static uint32_t read_music_bytes(void*, unsigned char* out, uint32_t position, uint32_t count) {
    std::unique_lock<std::mutex> hold(music_bytes.lock);
    music_bytes.arrived.wait(hold, [&] {
        return music_bytes.ended || (music_bytes.data && music_bytes.ready >= position + count);
    });
    if (!music_bytes.data || position >= music_bytes.ready)
        return 0;
    uint32_t taken = std::min(count, music_bytes.ready - position);
    memcpy(out, music_bytes.data + position, taken);
    return taken;
}
#endif

// The one line that says why the show is silent.
static void say_silent(const std::string& why) {
    fprintf(stderr, "sarvenith: the show plays silent: %s\n", why.c_str());
}

static std::string music_words(const char* entry_name) {
    return std::string("music \"") + entry_name + "\" ";
}

// Why the music entry cannot be extracted; the extractor is the caller's.
static std::string unextracted(const char* entry_name) {
    ExtractDiagnosis why = diagnose_extract(entry_name, archive_file_name);
    return music_words(entry_name) + (why.text.empty() ? "cannot be extracted" : why.text);
}

// The decoding thread: the whole entry, its CRC checked at the end. A failure found after the
// stream began to play from the bytes is said here, in the line a failure before it gets.
static void decode_music(std::string entry_name) {
    read_ahead_wait_for_extractions();  // decoding ahead: the extractor is the read-ahead's first
    archive_watch_output(&music_watch);
    unsigned char* data = nullptr;
    uint32_t size = 0;
    bool extracted = archive_extract(&data, &size, entry_name.c_str(), archive_file_name, "");
    archive_watch_output(nullptr);
    std::string failure = extracted ? "" : unextracted(entry_name.c_str());
    bool say;
    {
        std::lock_guard<std::mutex> hold(music_bytes.lock);
        music_data = data;
        music_size = size;
        if (extracted) {
            music_bytes.data = data;
            music_bytes.size = size;
            music_bytes.ready = size;
        }
        music_bytes.extracted = extracted;
        music_bytes.failure = failure;
        music_bytes.ended = true;
        say = !extracted && music_bytes.heard;
        music_bytes.arrived.notify_all();
    }
    if (say)
        say_silent(failure);
}

// Starts the thread (unless music_decode_ahead did), then waits for the first part, or for the
// end of a failed extraction. False when there are no bytes to play.
static bool start_music_decoder(const char* entry_name) {
#ifdef __EMSCRIPTEN__
    decode_music(entry_name);  // the browser build has no threads: the whole entry first
#else
    // An exit while the thread runs (out of memory) would destroy a joinable thread, which ends
    // the process through std::terminate: the thread is joined first.
    static bool joined_at_exit = false;
    if (!joined_at_exit)
        joined_at_exit = std::atexit(music_wait_decoded) == 0;
    if (!music_decoding_ahead)
        music_decoder = std::thread(decode_music, std::string(entry_name));
#endif
    std::unique_lock<std::mutex> hold(music_bytes.lock);
    music_bytes.arrived.wait(hold, [] {
        return music_bytes.ended ||
               (music_bytes.data &&
                music_bytes.ready >= std::min(music_bytes.size, music_first_part));
    });
    return music_bytes.data != nullptr;
}

void music_wait_decoded() {
    if (music_decoder.joinable())
        music_decoder.join();
}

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

static SoundStream* silent_because(const std::string& why) {
    say_silent(why);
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
    std::string music = music_words(entry_name);
    if (!start_music_decoder(entry_name)) {
        music_wait_decoded();
        return silent_because(music_bytes.failure);
    }
#ifdef __EMSCRIPTEN__
    SoundStream* sound = sound_stream_open_memory(music_data, music_size);
#else
    SoundStream* sound = sound_stream_open_arriving(music_bytes.size, {read_music_bytes, nullptr});
#endif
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
    // A failure the thread found before now is said here; from now on the thread says it.
    std::lock_guard<std::mutex> hold(music_bytes.lock);
    music_bytes.heard = true;
    if (music_bytes.ended && !music_bytes.extracted)
        say_silent(music_bytes.failure);
    return sound;
}

void music_decode_ahead() {
#ifndef __EMSCRIPTEN__
    // Only what music_start would extract: the script's music, with a device to play it on (the
    // same check music_start makes first; it makes it again and says the line when it fails).
    if (music_started || music_decoding_ahead || !music_name[0] || !sound_init())
        return;
    static bool joined_at_exit = false;  // as in start_music_decoder
    if (!joined_at_exit)
        joined_at_exit = std::atexit(music_wait_decoded) == 0;
    music_decoding_ahead = true;
    read_ahead_hand_extractor_on(music_wait_decoded);
    music_decoder = std::thread(decode_music, std::string(music_name));
#endif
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
    music_wait_decoded();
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
    music_wait_decoded();
    music_closed = true;
}

void music_reset() {
    if (music_started && !music_closed)
        music_stop(&music_stream_state);
    music_wait_decoded();
    if (music_decoding_ahead && !music_started)
        sound_close();  // opened by music_decode_ahead for a start that never came
    free(music_data);
    music_data = nullptr;
    music_size = 0;
    {
        std::lock_guard<std::mutex> hold(music_bytes.lock);
        music_bytes.data = nullptr;
        music_bytes.size = music_bytes.ready = 0;
        music_bytes.ended = music_bytes.extracted = music_bytes.heard = false;
        music_bytes.failure.clear();
    }
    music_stream_state = MusicStream{};
    music_decoding_ahead = false;
    read_ahead_hand_extractor_on(nullptr);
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
