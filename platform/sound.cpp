#include "platform/sound.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

// ---- libsndfile over a block of memory ----------------------------------------------------------

struct MemoryFile {
    const unsigned char* data;  // null when the bytes come through `arrival`
    sf_count_t size;
    sf_count_t position;
    SoundArrival arrival;
};

static sf_count_t memory_length(void* user) {
    return static_cast<MemoryFile*>(user)->size;
}

static sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    MemoryFile* file = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->size : 0;
    sf_count_t target = base + offset;
    if (target < 0 || target > file->size)
        return -1;
    file->position = target;
    return target;
}

static sf_count_t memory_read(void* out, sf_count_t count, void* user) {
    MemoryFile* file = static_cast<MemoryFile*>(user);
    sf_count_t available = std::max<sf_count_t>(0, file->size - file->position);
    sf_count_t taken = std::clamp<sf_count_t>(count, 0, available);
    if (taken > 0 && !file->data) {
        taken = file->arrival.read(file->arrival.user, static_cast<unsigned char*>(out),
                                   uint32_t(file->position), uint32_t(taken));
    } else if (taken > 0) {
        memcpy(out, file->data + file->position, size_t(taken));
    }
    file->position += taken;
    return taken;
}

static sf_count_t memory_write(const void*, sf_count_t, void*) {
    return 0;
}
static sf_count_t memory_tell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

static SF_VIRTUAL_IO memory_io = {memory_length, memory_seek, memory_read, memory_write,
                                  memory_tell};

static const char* format_name(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "WAV";
        case SF_FORMAT_FLAC:
            return "FLAC";
        case SF_FORMAT_OGG:
            return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
        case SF_FORMAT_MPEG:
            return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III ? "MP3" : "MPEG audio";
        case SF_FORMAT_AIFF:
            return "AIFF";
        default:
            return "other audio";
    }
}

// Opens libsndfile on `file`. Null when it is not audio libsndfile decodes, or holds nothing
// playable (no channels, no rate).
static SNDFILE* open_memory_file(MemoryFile* file, SF_INFO* sf_info) {
    memset(sf_info, 0, sizeof *sf_info);
    if ((!file->data && !file->arrival.read) || file->size <= 0)
        return nullptr;
    SNDFILE* sndfile = sf_open_virtual(&memory_io, SFM_READ, sf_info, file);
    if (!sndfile)
        return nullptr;
    if (sf_info->channels <= 0 || sf_info->samplerate <= 0) {
        sf_close(sndfile);
        return nullptr;
    }
    return sndfile;
}

static SoundInfo info_from(const SF_INFO& sf_info, uint64_t frames) {
    SoundInfo info{};
    info.format = format_name(sf_info.format);
    info.rate = uint32_t(sf_info.samplerate);
    info.channels = uint32_t(sf_info.channels);
    info.frames = frames;
    info.duration_ms = uint32_t(frames * 1000 / info.rate);
    return info;
}

// ---- the SDL2 device ----------------------------------------------------------------------------

static SDL_AudioDeviceID sdl_device_id = 0;
static uint32_t sdl_channels = 0;
static SoundFill sdl_fill = nullptr;

static void sdl_callback(void*, Uint8* bytes, int length) {
    uint32_t frame_bytes = uint32_t(sizeof(float)) * sdl_channels;
    sdl_fill(reinterpret_cast<float*>(bytes), uint32_t(length) / frame_bytes);
}

// The sound system's libraries (ALSA in particular) print their own errors on stderr when a
// machine has no sound card; the production then plays silent, which is no error for the user.
// Their words are kept off stderr while SDL looks for a device and opens it.
struct QuietStderr {
    int saved = -1;
    QuietStderr() {
        fflush(stderr);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd < 0)
            return;
        saved = dup(STDERR_FILENO);
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    ~QuietStderr() {
        if (saved < 0)
            return;
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

static bool sdl_init() {
    QuietStderr quiet;
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

static void sdl_quit() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static bool sdl_open(uint32_t rate, uint32_t channels, SoundFill fill) {
    if (channels > 8)
        return false;  // SDL2 plays at most 8 channels
    SDL_AudioSpec want{};
    want.freq = int(rate);
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(channels);
    // About 23 ms at 44100 Hz: short buffers keep the position estimate close to the speaker.
    want.samples = 1024;
    want.callback = sdl_callback;
    sdl_channels = channels;
    sdl_fill = fill;
    SDL_AudioSpec have{};
    QuietStderr quiet;
    // No changes allowed: SDL converts our rate, format and channels to what the device takes.
    sdl_device_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    return sdl_device_id != 0;
}

static void sdl_start() {
    SDL_PauseAudioDevice(sdl_device_id, 0);
}
static void sdl_lock() {
    SDL_LockAudioDevice(sdl_device_id);
}
static void sdl_unlock() {
    SDL_UnlockAudioDevice(sdl_device_id);
}

static void sdl_close() {
    if (sdl_device_id)
        SDL_CloseAudioDevice(sdl_device_id);
    sdl_device_id = 0;
}

static uint64_t steady_now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

static const SoundDevice sdl_device = {sdl_init, sdl_quit,   sdl_open,  sdl_start,
                                       sdl_lock, sdl_unlock, sdl_close, steady_now_ns};

const SoundDevice* sound_sdl_device() {
    return &sdl_device;
}

// ---- the stream ---------------------------------------------------------------------------------

struct SoundStream {
    MemoryFile file;
    SNDFILE* sndfile;
    SF_INFO sf_info;
    SoundInfo info;
    const SoundDevice* device;  // the device the stream plays on, once playing
    bool device_open;

    // Written by fill on the device's thread, read under the device's lock.
    uint64_t handed;           // music frames handed to the device, from the last seek's frame
    uint32_t last_buffer;      // music frames in the latest buffer
    uint32_t previous_buffer;  // music frames in the buffer before it
    uint64_t last_fill_ns;
    bool filled_once;
    bool decoded_all;  // libsndfile has given its last frame
    bool stopped;

    uint64_t heard;  // the largest position reported, so it never goes backwards
};

static const SoundDevice* current_device = &sdl_device;
static bool sound_ready = false;
static SoundStream stream_state;
static bool stream_open = false;

void sound_use_device(const SoundDevice* device) {
    current_device = device ? device : &sdl_device;
}

bool sound_init() {
    if (!sound_ready)
        sound_ready = current_device->init();
    return sound_ready;
}

void sound_close() {
    if (stream_open)
        sound_stream_close(&stream_state);
    if (sound_ready)
        current_device->quit();
    sound_ready = false;
}

static SoundStream* open_stream(MemoryFile file) {
    if (stream_open)
        sound_stream_close(&stream_state);
    SoundStream* stream = &stream_state;
    *stream = SoundStream{};
    stream->file = file;
    stream->sndfile = open_memory_file(&stream->file, &stream->sf_info);
    if (!stream->sndfile)
        return nullptr;
    // A length libsndfile cannot tell (some MP3s) reads as 0 here; playing does not need it.
    sf_count_t frames = stream->sf_info.frames;
    stream->info = info_from(stream->sf_info, frames > 0 && frames < SF_COUNT_MAX ? frames : 0);
    stream_open = true;
    return stream;
}

SoundStream* sound_stream_open_memory(const unsigned char* data, uint32_t size) {
    return open_stream(MemoryFile{data, sf_count_t(size), 0, {}});
}

SoundStream* sound_stream_open_arriving(uint32_t size, SoundArrival arrival) {
    return open_stream(MemoryFile{nullptr, sf_count_t(size), 0, arrival});
}

SoundInfo sound_stream_info(const SoundStream* stream) {
    return stream ? stream->info : SoundInfo{};
}

// Runs on the device's thread with the device locked.
static void fill_from_stream(float* frames, uint32_t frame_count) {
    SoundStream* stream = &stream_state;
    uint32_t channels = stream->info.channels;
    sf_count_t got = 0;
    if (!stream->stopped && !stream->decoded_all) {
        got = sf_readf_float(stream->sndfile, frames, frame_count);
        if (got < sf_count_t(frame_count))
            stream->decoded_all = true;
    }
    memset(frames + size_t(got) * channels, 0,
           size_t(frame_count - got) * channels * sizeof(float));
    stream->handed += uint64_t(got);
    stream->previous_buffer = stream->last_buffer;
    stream->last_buffer = uint32_t(got);
    stream->last_fill_ns = stream->device->now_ns();
    stream->filled_once = true;
}

const char* sound_unplayable_reason(const SoundInfo& info) {
    constexpr uint32_t most_channels = 8;  // what SDL2 audio plays
    if (info.channels > most_channels)
        return "it has more than 8 channels, and the player plays 1 to 8";
    return nullptr;
}

bool sound_stream_play(SoundStream* stream) {
    if (!stream || stream->device_open || !sound_ready || sound_unplayable_reason(stream->info))
        return false;
    stream->device = current_device;
    if (!stream->device->open(stream->info.rate, stream->info.channels, fill_from_stream)) {
        return false;
    }
    stream->device_open = true;
    stream->device->start();
    return true;
}

uint64_t sound_frames_in_flight(uint32_t last, uint32_t previous, uint64_t elapsed) {
    // The previous buffer is playing and `elapsed` frames of it are out; the latest one waits
    // behind it. Past the end of the previous buffer the device is late: the latest buffer is
    // counted as unheard until it is taken too.
    return uint64_t(last) + previous - std::min<uint64_t>(elapsed, previous);
}

// Frames heard so far; called with the device locked.
static uint64_t heard_frames_locked(const SoundStream* stream) {
    if (!stream->filled_once)
        return stream->handed;  // the start, or the frame a seek moved to
    uint64_t now = stream->device->now_ns();
    uint64_t elapsed_ns = now > stream->last_fill_ns ? now - stream->last_fill_ns : 0;
    uint64_t elapsed = uint64_t(double(elapsed_ns) * stream->info.rate / 1e9);
    uint64_t in_flight =
        sound_frames_in_flight(stream->last_buffer, stream->previous_buffer, elapsed);
    return stream->handed - std::min(in_flight, stream->handed);
}

static uint64_t update_heard(SoundStream* stream) {
    if (!stream->device_open || stream->stopped)
        return stream->heard;
    stream->device->lock();
    uint64_t heard = heard_frames_locked(stream);
    stream->device->unlock();
    stream->heard = std::max(stream->heard, heard);
    return stream->heard;
}

uint32_t sound_stream_time_ms(SoundStream* stream) {
    if (!stream)
        return 0;
    return uint32_t(update_heard(stream) * 1000 / stream->info.rate);
}

bool sound_stream_finished(SoundStream* stream) {
    if (!stream || !stream->device_open)
        return false;
    uint64_t heard = update_heard(stream);
    stream->device->lock();
    bool finished = stream->decoded_all && heard >= stream->handed;
    stream->device->unlock();
    return finished;
}

void sound_stream_stop(SoundStream* stream) {
    if (!stream || !stream->device_open || stream->stopped)
        return;
    update_heard(stream);
    stream->device->lock();
    stream->stopped = true;
    stream->device->unlock();
}

bool sound_stream_seek(SoundStream* stream, uint32_t ms) {
    if (!stream || !stream->device_open)
        return false;
    uint64_t frame = uint64_t(ms) * stream->info.rate / 1000;
    if (stream->info.frames)
        frame = std::min(frame, stream->info.frames);
    stream->device->lock();
    bool moved = sf_seek(stream->sndfile, sf_count_t(frame), SEEK_SET) >= 0;
    if (moved) {
        // The buffers counted so far are the old place's: the frames in flight are counted
        // afresh from the first buffer taken here, so the latency correction holds as at the
        // start.
        stream->handed = frame;
        stream->last_buffer = 0;
        stream->previous_buffer = 0;
        stream->filled_once = false;
        stream->decoded_all = false;
        stream->stopped = false;
        stream->heard = frame;
    }
    stream->device->unlock();
    return moved;
}

void sound_stream_close(SoundStream* stream) {
    if (!stream || !stream_open)
        return;
    if (stream->device_open)
        stream->device->close();  // waits for the device's thread to end
    stream->device_open = false;
    sf_close(stream->sndfile);
    stream->sndfile = nullptr;
    stream_open = false;
}

bool sound_probe_memory(const unsigned char* data, uint32_t size, SoundInfo* info) {
    MemoryFile file{data, sf_count_t(size), 0, {}};
    SF_INFO sf_info;
    SNDFILE* sndfile = open_memory_file(&file, &sf_info);
    if (!sndfile)
        return false;
    static float scratch[4096];
    sf_count_t chunk = sf_count_t(std::size(scratch) / size_t(sf_info.channels));
    uint64_t frames = 0;
    if (chunk > 0) {
        for (sf_count_t got; (got = sf_readf_float(sndfile, scratch, chunk)) > 0;)
            frames += got;
    }
    bool decodable = sf_error(sndfile) == SF_ERR_NO_ERROR && chunk > 0;
    sf_close(sndfile);
    *info = info_from(sf_info, frames);
    return decodable;
}
