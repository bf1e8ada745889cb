// The music in the browser: a WAV file of 8- or 16-bit PCM (what the productions carry) becomes
// the page's Web Audio buffer directly, its samples converted to floats without the browser's
// decoder (decodeAudioData takes seconds over a whole show's music); anything else is decoded by
// the browser (WAV of other kinds, Ogg, MP3, FLAC). It plays once from a buffer source, and the
// position of what the listener hears is read from the audio context's clock less its output
// latency, as the native layer subtracts what is still in front of the speaker. The context is
// the one the page made on the click that answered the full-screen question, so it may play
// (without the question, one made when the music opens).
#include <emscripten.h>

#include <cstdint>

#include "platform/sound.h"

struct SoundStream {
    bool open = false;
};

namespace {

SoundStream web_stream;

// The channels, rate and samples of a WAV file of 8- or 16-bit PCM in `bytes` (a Uint8Array), or
// null when it is something else.
EM_JS(void, page_define_wav_reader, (), {
    Module.readPcmWav = function(bytes) {
        var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        var tag = function(at) {
            return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
        };
        if (bytes.length < 12 || tag(0) != 'RIFF' || tag(8) != 'WAVE')
            return null;
        var format = null;
        for (var at = 12; at + 8 <= bytes.length;) {
            var size = view.getUint32(at + 4, true), body = at + 8;
            if (tag(at) == 'fmt ' && size >= 16) {
                format = {
                    kind : view.getUint16(body, true),
                    channels : view.getUint16(body + 2, true),
                    rate : view.getUint32(body + 4, true),
                    bits : view.getUint16(body + 14, true)
                };
            } else if (tag(at) == 'data' && format) {
                if (format.kind != 1 || (format.bits != 8 && format.bits != 16) ||
                    format.channels < 1 || format.channels > 8)
                    return null;
                var length = Math.min(size, bytes.length - body);
                return {format : format, view : view, start : body, length : length};
            }
            at = body + size + (size & 1);
        }
        return null;
    };
    // Planar floats in an AudioBuffer from the interleaved samples.
    Module.pcmBuffer = function(context, wav) {
        var format = wav.format, width = format.bits / 8, channels = format.channels;
        var frames = Math.floor(wav.length / (width * channels));
        var buffer = context.createBuffer(channels, Math.max(frames, 1), format.rate);
        var view = wav.view, step = width * channels;
        for (var c = 0; c < channels; ++c) {
            var out = buffer.getChannelData(c), at = wav.start + c * width;
            if (width == 2 && (view.byteOffset + wav.start) % 2 == 0) {
                // WebAssembly's memory is little-endian, as WAV is: a typed view, no DataView.
                var samples =
                    new Int16Array(view.buffer, view.byteOffset + wav.start, frames * channels);
                for (var k = 0, i = c; k < frames; ++k, i += channels)
                    out[k] = samples[i] / 32768;
            } else if (width == 2) {
                for (var k = 0; k < frames; ++k, at += step)
                    out[k] = view.getInt16(at, true) / 32768;
            } else {
                for (var k = 0; k < frames; ++k, at += step)
                    out[k] = (view.getUint8(at) - 128) / 128;
            }
        }
        return buffer;
    };
});

EM_JS(void, page_music_open, (const unsigned char* data, uint32_t size), {
    // Without the question (index.html?autoplay) the context is made here, where the browser
    // allows it: making one holds the page up for a while, so not before the first frame.
    if (!Module.audioContext)
        Module.audioContext = new AudioContext();
    var context = Module.audioContext;
    var music = Module.music =
        {buffer : null, source : null, start : -1, heard : 0, wanted : false, stopped : false};
    if (!context)
        return;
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
    var ready = function(buffer) {
        Module.mark('music decoded');
        music.buffer = buffer;
        if (music.wanted)
            Module.musicBegin();
    };
    var wav = Module.readPcmWav(HEAPU8.subarray(data, data + size));
    if (wav) {
        ready(Module.pcmBuffer(context, wav));
        return;
    }
    var bytes = HEAPU8.slice(data, data + size).buffer;
    context.decodeAudioData(bytes).then(
        ready,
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
    page_define_wav_reader();
    page_music_open(data, size);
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
