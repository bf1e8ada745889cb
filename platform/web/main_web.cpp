// The browser's player: a WebGL 2 context on the page's canvas, the production the page fetched
// into the file system (conf.dat and data.dat in the working folder), and one of two modes the
// page chooses. The show: the loading screen and the load pass, then one timeline frame per
// animation frame of the browser, following the music clock. The test mode (index.html?frame=MS):
// the frame at MS through the stepped advance with the virtual clock and no sound, as the
// offscreen capture draws it, then the page is told it is ready.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/engine.h"
#include "app/loading.h"
#include "archive/extract.h"
#include "platform/frame.h"
#include "platform/gl_layer/gl_layer.h"
#include "timeline/music.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace {

// The capture's seed, so the test mode's random draws are the capture's.
constexpr uint32_t frame_random_seed = 20261215;

// The page's side (web/index.html): the frame is drawn, the show has ended, or it cannot start.
EM_JS(void, page_frame_ready, (uint32_t ms), { Module.frameReady(ms); });
EM_JS(void, page_show_ended, (), { Module.showEnded(); });
EM_JS(void, page_problem, (const char* text), { Module.problem(UTF8ToString(text)); });
// Each show frame's time on the page's clock (milliseconds from the page's load), for the
// benchmarks: the first is the first show frame.
EM_JS(void, page_frame_drawn, (), {
    var now = performance.now();
    Module.framesDrawn = (Module.framesDrawn || 0) + 1;
    if (!Module.firstFrameMs)
        Module.firstFrameMs = now;
    if (Module.frameTimes && Module.frameTimes.length < 100000)
        Module.frameTimes.push(now);
});
// A step of the start done, with the page's clock (the console and the benchmarks read them).
EM_JS(void, page_mark, (const char* what), { Module.mark(UTF8ToString(what)); });

bool open_canvas_context() {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.alpha = false;
    attributes.depth = true;
    attributes.antialias = false;
    attributes.premultipliedAlpha = false;
    attributes.preserveDrawingBuffer = true;  // the test reads the canvas after the frame
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
        emscripten_webgl_create_context("#canvas", &attributes);
    if (context <= 0)
        return false;
    emscripten_webgl_make_context_current(context);
    set_frame_scale(1);
    gl_layer_Viewport(0, 0, frame_width(), frame_height());
    return true;
}

bool read_production() {
    ScriptStatus status = read_script_file(timeline, script_file_name);
    std::string problem = script_problem(script_file_name, status, entry_count);
    if (!problem.empty())
        std::fprintf(stderr, "sarvenith: %s: %s\n", script_file_name, problem.c_str());
    return entry_count > 0;
}

// Escape ends the show, as it does in the player's window (and the browser's full screen).
EM_BOOL key_down(int, const EmscriptenKeyboardEvent* event, void*) {
    if (std::strcmp(event->key, "Escape") != 0)
        return EM_FALSE;
    quit_requested = true;
    return EM_TRUE;
}

// The show's phases, one step per animation frame of the browser, so the page stays alive and
// the loading screen's bar moves while the load pass runs: each effect type loads in its own
// frame; the first show frame follows the last load at once, at music time 0; the music is
// extracted and handed to the browser in the frame after, and the clock stays at 0 until the
// browser plays it.
enum class ShowPhase { loading, music, playing };

ShowPhase show_phase = ShowPhase::loading;

void load_next_type() {
    if (const FxEntry* loaded = engine_load_step()) {
        page_mark(loaded->name);
        draw_loading_screen();
        return;
    }
    page_mark("load pass");
    current_entry = &timeline[0];
    playback_started = true;
    show_phase = ShowPhase::music;
    play_frame();
    page_frame_drawn();
}

void show_frame() {
    if (quit_requested) {
        emscripten_cancel_main_loop();
        music_stop(music_stream);
        page_show_ended();
        return;
    }
    if (show_phase == ShowPhase::loading) {
        load_next_type();
        return;
    }
    if (show_phase == ShowPhase::music) {
        music_stream = music_start();
        page_mark("music extracted");
        show_phase = ShowPhase::playing;
    }
    play_frame();
    page_frame_drawn();
}

}  // namespace

// Called by the page as soon as the program runs, while the production is still on its way:
// making the WebGL context takes the browser a while. The extraction log is off: a file in the
// page's memory is read by nobody, and writing it costs a file look-up per line.
extern "C" EMSCRIPTEN_KEEPALIVE int web_open() {
    archive_set_log_path(nullptr);
    if (!open_canvas_context()) {
        page_problem("this browser gives the page no WebGL 2");
        return 1;
    }
    page_mark("WebGL");
    return 0;
}

// Called by the page, once web_open has succeeded and the production's files are in place, with
// the frame's music time, or -1 for the show.
extern "C" EMSCRIPTEN_KEEPALIVE int web_start(int frame_ms) {
    if (!read_production()) {
        page_problem("the production's script has no entries");
        return 1;
    }
    page_mark("script");
    if (frame_ms >= 0) {
        engine_load(frame_random_seed);
        uint32_t ended = 0;
        if (!engine_advance_to(uint32_t(frame_ms), &ended) ||
            !engine_play_frame_at(uint32_t(frame_ms))) {
            page_problem("the production ends before that frame");
            return 1;
        }
        page_frame_ready(uint32_t(frame_ms));
        return 0;
    }
    engine_load_begin();
    draw_loading_screen();
    page_mark("loading picture");
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, key_down);
    emscripten_set_main_loop(show_frame, 0, false);
    return 0;
}

int main() {
    return 0;
}
