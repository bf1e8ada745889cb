#include "app/player.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/engine.h"
#include "app/loading.h"
#include "effects/random.h"
#include "platform/window.h"
#include "timeline/music.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

intptr_t window_proc(WindowHandle window, MessageKind kind, uintptr_t wparam, intptr_t lparam) {
    switch (kind) {
        case message_create:
            create_gl_context(window);
            return 0;
        case message_paint:
            // Nothing validates the window: the next paint comes as soon as the queue is empty,
            // which makes one frame per paint with no timer and no cap.
            if (current_entry) {
                play_frame();
            } else {
                draw_loading_screen();
            }
            return 0;
        case message_key_down:
            if (wparam == key_escape)
                quit_requested = true;
            return 0;  // other keys do nothing and get no default handling
        case message_destroy:
            quit_requested = true;
            return 0;
        default:
            return default_window_proc(window, kind, wparam, lparam);
    }
}

void shutdown(FxEntry* /*entries*/, MusicStream* stream) {
    music_stop(stream);
    close_gl();
    fflush(nullptr);
    // Textures, display lists and the loaders' buffers end with the process.
    std::exit(0);
}

// Yes to the question on a display without a 640 x 480 mode (most of today's) plays full screen
// at the desktop's resolution, said in one line; --fullscreen insists on the mode switch.
static WindowMode answer_screen_question(ScreenChoice choice) {
    switch (choice) {
        case ScreenChoice::fullscreen:
            return WindowMode::fullscreen;
        case ScreenChoice::windowed:
            return WindowMode::windowed;
        case ScreenChoice::scaled:
            return WindowMode::fullscreen_scaled;
        case ScreenChoice::ask:
            break;
    }
    if (!ask_yes_no(fullscreen_question, player_title))
        return WindowMode::windowed;
    if (display_has_frame_mode())
        return WindowMode::fullscreen;
    int width = 0, height = 0;
    desktop_size(&width, &height);
    fprintf(stderr,
            "sarvenith: the display has no 640 x 480 mode; playing full screen scaled to its %d x "
            "%d\n",
            width, height);
    return WindowMode::fullscreen_scaled;
}

// A script that cannot be played as written plays what was read; the user is told first, in one
// line naming the file. False when nothing was read: there is nothing to play.
static bool report_script_problem(ScriptStatus status) {
    std::string problem = script_problem(script_file_name, status, entry_count);
    if (!problem.empty())
        fprintf(stderr, "sarvenith: %s: %s\n", script_file_name, problem.c_str());
    return entry_count > 0;
}

// Playing from a later time: the frames before it stepped through without pictures, the music
// moved there. A production that ends first ends as it would have.
static void start_from(uint32_t from) {
    engine_keep_start_state();
    uint32_t ended = 0;
    if (engine_seek(std::min(from, music_end_time), &ended))
        music_seek(music_stream, std::min(from, music_end_time));
}

int run_player(ScreenChoice choice, uint32_t fps, uint32_t from) {
    std::string no_display = display_problem();
    if (!no_display.empty()) {
        fprintf(stderr,
                "sarvenith: no display: %s; use --capture or --frame for offscreen output\n",
                no_display.c_str());
        return 1;
    }
    // The script is read before the window opens: with nothing to play, the run is a failure
    // said in one line, not a loading screen that ends with success.
    if (!report_script_problem(read_script_file(timeline, script_file_name)))
        return 1;
    // The archive is read ahead, and the music decoded after it, while the question is asked, the
    // window and its GL context made and the loading screen drawn; the load pass takes what was
    // read, music_start finds the music's first part there.
    engine_read_ahead();
    music_decode_ahead();
    WindowClass window_class = {window_proc, nullptr};
    AppWindow app_window = {};
    if (!create_window(&window_class, &app_window, player_title, answer_screen_question(choice))) {
        return -1;
    }
    set_frame_rate(fps);
    // Each showing gets its own shakes and scatters; the offscreen capture seeds a constant.
    effect_random_seed(uint32_t(SDL_GetTicks64() ^ uint64_t(time(nullptr))));
    load_loading_picture();
    update_window(app_window.hwnd);  // the loading screen with the initial bar, at once

    for (;;) {
        if (!get_message(&shell_message))
            return int(shell_message.wparam);
        dispatch_message(&shell_message);
        if (!playback_started) {
            // The first turn only, after one message: the load pass runs nested in this turn.
            load_pass(timeline);
            music_stream = music_start();
            current_entry = &timeline[0];
            playback_started = true;
            if (from > 0)
                start_from(from);
        }
        if (quit_requested)
            shutdown(timeline, music_stream);
    }
}
