// The sound layer: one music stream decoded from a file in memory, whole or still arriving (MP3,
// Ogg Vorbis, WAV, FLAC, through libsndfile's virtual I/O) and played once through an audio device,
// with the position of what the listener hears.
//
// The device side sits behind SoundDevice, a small table of functions: the real one is SDL2
// audio, tests put in a fake one that takes buffers when the test says so and keeps a clock the
// test sets.
#pragma once

#include <cstdint>

struct SoundStream;  // opaque; there is at most one open stream

// What a stream holds, as read from the file's header.
struct SoundInfo {
    const char* format;    // "WAV", "Ogg Vorbis", "FLAC", "MP3", ... (static text)
    uint32_t rate;         // frames per second
    uint32_t channels;     // samples per frame
    uint64_t frames;       // length of the music in frames (0 when the file does not say)
    uint32_t duration_ms;  // the same in milliseconds
};

// The device behind the stream. `init` and `quit` bracket everything else. `open` gets the stream's
// rate and channel count; the device then calls `fill` from its own thread (between lock and unlock
// of the device) for each buffer of 32-bit float frames it takes, interleaved. `now_ns` is the
// clock of those calls, in nanoseconds from any start.
using SoundFill = void (*)(float* frames, uint32_t frame_count);
struct SoundDevice {
    bool (*init)();
    void (*quit)();
    bool (*open)(uint32_t rate, uint32_t channels, SoundFill fill);
    void (*start)();
    void (*lock)();
    void (*unlock)();
    void (*close)();
    uint64_t (*now_ns)();
};

// The SDL2 audio device; the default.
const SoundDevice* sound_sdl_device();
// Replaces the device for the streams opened from now on; null puts the SDL device back.
void sound_use_device(const SoundDevice* device);

// Starts the sound layer (SDL's audio subsystem for the SDL device). False when there is no
// audio at all; streams then fail to play and the caller runs silent.
bool sound_init();
// Ends the sound layer; closes the stream first if one is still open.
void sound_close();

// Opens the stream on `size` bytes at `data`, which must stay valid until the stream is closed.
// Null when the bytes are not music libsndfile can decode (or data is null).
SoundStream* sound_stream_open_memory(const unsigned char* data, uint32_t size);

// Bytes of a file that are still arriving while it plays (music decoded on another thread):
// `read` copies up to `count` bytes from `position` of the file into `out`, first waiting until
// they have arrived, and returns how many it copied: fewer only where the arrival ended short
// (0 once the bytes were taken away). `position` + `count` never passes the file's size.
struct SoundArrival {
    uint32_t (*read)(void* user, unsigned char* out, uint32_t position, uint32_t count);
    void* user;
};
// Opens the stream on a file of `size` bytes that arrive through `arrival`, which must stay
// valid until the stream is closed. Null as sound_stream_open_memory.
SoundStream* sound_stream_open_arriving(uint32_t size, SoundArrival arrival);
SoundInfo sound_stream_info(const SoundStream* stream);
// Opens the device at the stream's own rate and starts playing from the first frame. False when
// no device can be opened; the stream stays silent then.
bool sound_stream_play(SoundStream* stream);
// Milliseconds of the music the listener has heard: frames handed to the device minus those
// still in front of the speaker. Never goes backwards; 0 before play.
uint32_t sound_stream_time_ms(SoundStream* stream);
// True once the last frame of the music has been heard.
bool sound_stream_finished(SoundStream* stream);
// Stops handing music to the device: what follows is silence and the position stays.
void sound_stream_stop(SoundStream* stream);
// Goes on playing from `ms` (a stopped stream too, and one heard to its end): the next buffer the
// device takes starts there, and the position reads `ms` until that buffer is heard. Whatever the
// device still holds of the old place plays out first, one or two buffers. False when the stream
// is not playing or cannot be moved there.
bool sound_stream_seek(SoundStream* stream, uint32_t ms);
// Closes the device and the stream.
void sound_stream_close(SoundStream* stream);

// Why the player cannot play music that decodes as `info` describes, or null when it can: the one
// rule of the player and of the production check. The device plays 1 to 8 channels.
const char* sound_unplayable_reason(const SoundInfo& info);

// Reads music in memory through to its end without playing it, so the duration is exact even when
// the header does not give it: false when libsndfile cannot decode it.
bool sound_probe_memory(const unsigned char* data, uint32_t size, SoundInfo* info);

// Frames still in front of the speaker for a device that plays each buffer while the next one is
// being filled: `last` music frames were handed in the latest buffer, `previous` in the one before
// it (the one playing now), and `elapsed` frames of time have passed since the latest buffer was
// taken.
uint64_t sound_frames_in_flight(uint32_t last, uint32_t previous, uint64_t elapsed);
