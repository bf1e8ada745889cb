// The music stream and the clock of the production.
//
// music_start() plays the script's music once, from the archive entry held in memory;
// music_read_time() is the position the timeline follows (music_time), in milliseconds from the
// start of playback: what the listener has heard. Without music (no entry, undecodable, no audio
// device) the clock runs in real time from the start of playback, and once the music has been
// heard to its end it goes on in real time from there, so a production always reaches its end.
// Capture and tests switch to a virtual clock whose time they set themselves.
#pragma once

#include <cstdint>

struct MusicStream;  // opaque handle, held by the entry point

MusicStream* music_start();

// Starts decoding the music entry before music_start, on the same thread music_start would start,
// once the read-ahead's extractions are made (assets/read_ahead.h; called after engine_read_ahead,
// which starts them): the load pass's GL work and the music's decoding overlap, and music_start
// finds its first part there. Only when music_start
// would extract it (the script names music, an audio device opens); the extractor is that
// thread's until music_wait_decoded, as after music_start. Not in the browser build.
void music_decode_ahead();
uint32_t music_read_time(MusicStream* stream);  // music_time; never goes backwards
void music_halt(MusicStream* stream);           // stops the stream at the end of the production
void music_stop(MusicStream* stream);           // closes the stream and the sound device, once

// The author's controls. A paused stream hands the device silence and its clock stands still at
// the time it was paused; resuming plays on from there. A seek moves the music and the clock to
// `ms`, whether playing or paused (a paused stream stays paused), also after the music has been
// heard to its end or halted at the production's end; the clock may then go backwards, once.
void music_pause(MusicStream* stream);
void music_resume(MusicStream* stream);
void music_seek(MusicStream* stream, uint32_t ms);
bool music_is_paused(const MusicStream* stream);

// The music entry is decoded on a thread of its own that music_start starts after its first part
// (the stream plays on while the rest arrives). Waits until that thread has ended: the archive's
// extractor is free for other callers again. The seek, the stop and the reset wait for it
// themselves.
void music_wait_decoded();

// Closes the stream and the sound device if they are open, gives back the music's bytes and puts
// the clock back as at start-up (real, at 0), so that another production can start its music.
void music_reset();

// A clock driven by the caller instead of the sound device: music_read_time() returns the last
// time set. Used by the offscreen capture and by tests.
void music_use_virtual_clock(bool enabled);
void music_set_virtual_time(uint32_t ms);

// The clock behind music_read_time, apart from any device so that tests can drive it. It follows
// the stream while the stream is live (playing and not yet heard to its end); once the stream is
// over, or when there never was one, it runs in real time from where it stood, so a production
// still reaches its end. It never goes backwards.
struct MusicClock {
    bool running_free;
    uint32_t free_from_ms;   // the time when it began to run free
    uint64_t free_since_ns;  // and the monotonic instant of that
    uint32_t last;           // the last time read
};

// `stream_live`: the stream is playing and has not been heard to its end; `stream_ms`: its heard
// position. `now_ns`: a monotonic clock.
uint32_t music_clock_read(MusicClock* clock, bool stream_live, uint32_t stream_ms, uint64_t now_ns);

// Puts the clock at `ms` as if it had just been read there: following a live stream again, or
// running free from `ms` at `now_ns` when the stream is not live.
void music_clock_move(MusicClock* clock, bool stream_live, uint32_t ms, uint64_t now_ns);
