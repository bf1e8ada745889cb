// The music in the browser: a WAV file of 8- or 16-bit PCM (what the productions carry) becomes
// the page's Web Audio buffer directly, its samples converted to floats here without the
// browser's decoder (decodeAudioData takes seconds over a whole show's music); anything else is
// decoded by the browser (WAV of other kinds, Ogg, MP3, FLAC). It plays once from a buffer source,
// and the position of what the listener hears is read from the audio context's clock less its
// output latency, as the native layer subtracts what is still in front of the speaker. The context
// is the one the page made on the click that answered the full-screen question, so it may play
// (without the question, one made when the music opens).
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sound.h"

struct SoundStream {
    bool open = false;
};

namespace {

SoundStream web_stream;

// Makes Module.music, the player of the music: its buffer once it is ready, its source once it
// plays. False when the page has no audio context.
EM_JS(int, page_music_open, (), {
    // Without the question (index.html?autoplay) the context is made here, where the browser
    // allows it: making one holds the page up for a while, so not before the first frame.
    if (!Module.audioContext)
        Module.audioContext = new AudioContext();
    var context = Module.audioContext;
    var music = Module.music =
        {buffer : null, source : null, start : -1, heard : 0, wanted : false, stopped : false};
    if (!context)
        return 0;
    Module.musicBegin = function() {
        if (music.stopped || music.source || !music.buffer)
            return;
        music.source = context.createBufferSource();
        music.source.buffer = music.buffer;
        music.source.connect(context.destination);
        music.start = context.currentTime + 0.05;
        music.source.start(music.start);
        Module.mark('music plays');
    };
    Module.musicReady = function(buffer) {
        Module.mark('music decoded');
        music.buffer = buffer;
        if (music.wanted)
            Module.musicBegin();
    };
    return 1;
});

// An empty buffer for PCM that the program fills, channel by channel, part by part.
EM_JS(void, page_music_buffer, (uint32_t channels, uint32_t frames, uint32_t rate),
      { Module.musicPcm = Module.audioContext.createBuffer(channels, frames, rate); });

EM_JS(void, page_music_part, (uint32_t channel, uint32_t at, const float* samples, uint32_t count),
      {
          Module.musicPcm.getChannelData(channel).set(
              HEAPF32.subarray(samples >> 2, (samples >> 2) + count), at);
      });

EM_JS(void, page_music_filled, (), {
    var buffer = Module.musicPcm;
    Module.musicPcm = null;
    Module.musicReady(buffer);
});

// Anything but 8- or 16-bit PCM WAV: the browser's own decoder, which takes its time.
EM_JS(void, page_music_decode, (const unsigned char* data, uint32_t size), {
    var bytes = HEAPU8.slice(data, data + size).buffer;
    Module.audioContext.decodeAudioData(bytes).then(
        Module.musicReady,
        function() { console.warn('sarvenith: the music does not decode in this browser'); });
});

EM_JS(void, page_music_play, (), {
    if (!Module.music)
        return;
    Module.music.wanted = true;
    Module.musicBegin();
});

// Milliseconds heard, never going backwards; 0 before the music begins.
EM_JS(uint32_t, page_music_time, (), {
    var music = Module.music, context = Module.audioContext;
    if (!music || music.start < 0 || music.stopped)
        return music ? music.heard : 0;
    var latency = context.outputLatency || context.baseLatency || 0;
    var ms = Math.floor((context.currentTime - music.start - latency) * 1000);
    if (ms > music.heard)
        music.heard = ms;
    return music.heard;
});

EM_JS(int, page_music_finished, (), {
    var music = Module.music;
    return music && music.buffer && music.start >= 0 && music.heard >= music.buffer.duration * 1000;
});

EM_JS(void, page_music_stop, (), {
    var music = Module.music;
    if (!music)
        return;
    music.stopped = true;
    if (music.source)
        music.source.stop();
});

// A WAV file of 8- or 16-bit PCM: its layout and where its samples are.
struct PcmWav {
    uint32_t channels = 0, rate = 0, bits = 0, frames = 0;
    const unsigned char* samples = nullptr;
};

uint32_t little(const unsigned char* at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

bool read_pcm_wav(const unsigned char* data, uint32_t size, PcmWav* wav) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return false;
    bool pcm = false;
    for (uint64_t at = 12; at + 8 <= size;) {
        uint32_t chunk = little(data + at + 4, 4);
        uint64_t body = at + 8;
        if (std::memcmp(data + at, "fmt ", 4) == 0 && chunk >= 16 && body + 16 <= size) {
            pcm = little(data + body, 2) == 1;
            wav->channels = little(data + body + 2, 2);
            wav->rate = little(data + body + 4, 4);
            wav->bits = little(data + body + 14, 2);
        } else if (std::memcmp(data + at, "data", 4) == 0 && wav->channels) {
            if (!pcm || (wav->bits != 8 && wav->bits != 16) || wav->channels > 8 || !wav->rate)
                return false;
            uint64_t length = std::min<uint64_t>(chunk, size - body);
            wav->frames = uint32_t(length / (wav->bits / 8 * wav->channels));
            wav->samples = data + body;
            return wav->frames > 0;
        }
        at = body + chunk + (chunk & 1);
    }
    return false;
}

// The samples of one channel as floats in [-1, 1), a part at a time into the page's buffer.
void fill_music_buffer(const PcmWav& wav) {
    constexpr uint32_t part_frames = 65536;
    std::vector<float> part(part_frames);
    uint32_t width = wav.bits / 8, step = width * wav.channels;
    page_music_buffer(wav.channels, wav.frames, wav.rate);
    for (uint32_t channel = 0; channel < wav.channels; ++channel) {
        for (uint32_t at = 0; at < wav.frames; at += part_frames) {
            uint32_t count = std::min(part_frames, wav.frames - at);
            const unsigned char* from = wav.samples + size_t(at) * step + channel * width;
            for (uint32_t k = 0; k < count; ++k, from += step)
                part[k] = width == 2 ? float(int16_t(little(from, 2))) / 32768
                                     : float(int(*from) - 128) / 128;
            page_music_part(channel, at, part.data(), count);
        }
    }
    page_music_filled();
}

}  // namespace

bool sound_init() {
    return true;
}

void sound_close() {
    page_music_stop();
}

SoundStream* sound_stream_open_memory(const unsigned char* data, uint32_t size) {
    if (!data || size == 0)
        return nullptr;
    if (page_music_open()) {
        PcmWav wav;
        if (read_pcm_wav(data, size, &wav))
            fill_music_buffer(wav);
        else
            page_music_decode(data, size);
    }
    web_stream.open = true;
    return &web_stream;
}

// The browser tells the layout only once it has decoded the music; what the player checks is
// that it is playable, which the browser decides.
SoundInfo sound_stream_info(const SoundStream*) {
    return SoundInfo{"browser", 44100, 2, 0, 0};
}

bool sound_stream_play(SoundStream*) {
    page_music_play();
    return true;
}

uint32_t sound_stream_time_ms(SoundStream*) {
    return page_music_time();
}

bool sound_stream_finished(SoundStream*) {
    return page_music_finished();
}

void sound_stream_stop(SoundStream*) {
    page_music_stop();
}

// The page's music plays from its start only: a seek is refused, and the music clock then runs
// in real time from the time sought (no browser page seeks yet; only the author mode does).
bool sound_stream_seek(SoundStream*, uint32_t) {
    return false;
}

void sound_stream_close(SoundStream* stream) {
    page_music_stop();
    if (stream)
        stream->open = false;
}

const char* sound_unplayable_reason(const SoundInfo& info) {
    return info.channels >= 1 && info.channels <= 8 ? nullptr : "not 1 to 8 channels";
}
