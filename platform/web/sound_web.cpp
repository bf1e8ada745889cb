// The music in the browser: the extracted bytes decoded by the page's Web Audio (decodeAudioData,
// which takes what the browser plays: WAV, Ogg, MP3, FLAC), played once from a buffer source, and
// the position of what the listener hears read from the audio context's clock less its output
// latency, as the native layer subtracts what is still in front of the speaker. The context is
// the one the page made on the click that answered the full-screen question, so it may play.
#include <emscripten.h>

#include <cstdint>

#include "platform/sound.h"

struct SoundStream {
    bool open = false;
};

namespace {

SoundStream web_stream;

EM_JS(void, page_music_open, (const unsigned char* data, uint32_t size), {
    var context = Module.audioContext;
    var music = Module.music =
        {buffer : null, source : null, start : -1, heard : 0, wanted : false, stopped : false};
    if (!context)
        return;
    var bytes = HEAPU8.slice(data, data + size).buffer;
    context.decodeAudioData(bytes).then(
        function(buffer) {
            Module.mark('music decoded');
            music.buffer = buffer;
            if (music.wanted)
                Module.musicBegin();
        },
        function() { console.warn('sarvenith: the music does not decode in this browser'); });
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
