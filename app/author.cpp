// The author mode's window, keys, protocol and main loop; the reloads and the overlay are in
// files of their own.
#include "app/author.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/author_control.h"
#include "app/author_state.h"
#include "app/capture.h"
#include "app/engine.h"
#include "app/loading.h"
#include "app/player.h"
#include "effects/random.h"
#include "platform/frame.h"
#include "platform/png_file.h"
#include "platform/window.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

AuthorState author;

namespace {

constexpr uint32_t frame_step_ms = 1000 / capture_default_fps;  // one 60-a-second frame, 16 ms
constexpr uint32_t short_seek_ms = 1000;
constexpr uint32_t long_seek_ms = 10000;
// A file that gives something unusable is told about once it has stayed the same this long; a
// file still being written changes before then.
constexpr uint64_t settle_ms = 300;
constexpr uint64_t retry_ms = 40;
// An archive is only read once it has stayed the same this long: a pack being written grows.
constexpr uint64_t archive_quiet_ms = 100;

// The standard input of --control, read without waiting, and the part of a line read so far.
std::string control_input;
bool control_closed = false;

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void answer(const std::string& line) {
    if (!author.options.control)
        return;
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// ---- The frame: drawn, read back, held while paused ---------------------------------------------

void read_frame_into_held() {
    author.held_width = frame_width();
    author.held_height = frame_height();
    author.held.resize(size_t(author.held_width) * author.held_height * 3);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, author.held_width, author.held_height, GL_RGB, GL_UNSIGNED_BYTE,
                 author.held.data());
    glPopClientAttrib();
    author.held_valid = true;
}

// Draws the held frame into the frame's corner of the back buffer, leaving every GL setting the
// effects rely on as it was.
void draw_held_frame() {
    begin_pixel_pass();
    glDisable(GL_BLEND);
    glPixelZoom(float(frame_width()) / float(author.held_width),
                float(frame_height()) / float(author.held_height));
    glRasterPos2i(0, 0);
    glDrawPixels(author.held_width, author.held_height, GL_RGB, GL_UNSIGNED_BYTE,
                 author.held.data());
    end_pixel_pass();
}

// Called by swap_frame once the frame is drawn: a fresh frame is read back when it is to be held
// or shot, then the overlay goes over it (after the read, so no shot ever holds it).
void finish_frame() {
    if (author.fresh_frame && author.read_next_frame) {
        read_frame_into_held();
        author.read_next_frame = false;
    }
    author.fresh_frame = false;
    if (author.overlay_on)
        draw_overlay();
}

// Writes the held frame as a PNG, beside PATH first and renamed once it reads back whole.
bool write_shot(const std::string& path, std::string* problem) {
    int width = author.held_width, height = author.held_height;
    std::vector<uint8_t> top_first(author.held.size());
    size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        memcpy(&top_first[size_t(y) * row], &author.held[size_t(height - 1 - y) * row], row);
    std::string partial = path + ".partial";
    std::vector<uint8_t> back;
    int read_width = 0, read_height = 0;
    if (!png_write_rgb(partial, top_first.data(), width, height) ||
        !png_read_rgb(partial, back, read_width, read_height) || back != top_first) {
        unlink(partial.c_str());
        *problem = "cannot write " + path;
        return false;
    }
    if (rename(partial.c_str(), path.c_str()) != 0) {
        unlink(partial.c_str());
        *problem = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

void finish_shot_if_ready() {
    if (author.shot_path.empty() || !author.held_valid || author.read_next_frame)
        return;
    std::string problem;
    if (write_shot(author.shot_path, &problem))
        answer("ok " + author.shot_path);
    else
        answer("error: " + problem);
    author.shot_path.clear();
}

// The last music time a frame can be drawn at.
uint32_t last_time() {
    return music_end_time;
}

// Draws the frame at music time `ms` and notes its cost; false when the production ended there
// (the frame drawn only presents what was there).
bool draw_frame(uint32_t ms) {
    uint64_t start = now_ns();
    author.fresh_frame = true;
    run_frame(ms, FrameMode::draw);
    uint64_t end = now_ns();
    author.frame_cost_ms = double(end - start) / 1e6;
    if (author.last_frame_ns)
        author.frames_per_second = 1e9 / double(end - author.last_frame_ns);
    author.last_frame_ns = end;
    if (quit_requested) {
        quit_requested = false;
        return false;
    }
    author.time = ms;
    return true;
}

// While paused the frame at author.time is drawn once and read back; later paints show the held
// copy, so holding still changes no state.
void paint_paused() {
    if (author.held_valid) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_held_frame();
        swap_frame();
        // Nothing moves: a paused window need not be drawn as fast as the machine can.
        usleep(5000);
        return;
    }
    author.read_next_frame = true;
    uint32_t at = author.time;
    if (!draw_frame(at)) {
        // The production ended at or before this time: back to the last frame it draws.
        author.read_next_frame = false;
        author_seek(at > frame_step_ms ? at - frame_step_ms : 0);
    }
}

void paint_playing() {
    uint32_t now = music_read_time(music_stream);
    if (author.loop_on && now >= author.loop_out) {
        author_seek(author.loop_in);
        now = author.loop_in;
    }
    if (now > last_time()) {
        author.paused = true;
        music_pause(music_stream);
        author_seek(last_time());
        author_event("the end of the production", false);
        return;
    }
    uint32_t before = author.time;
    if (!draw_frame(now)) {
        author.paused = true;
        music_pause(music_stream);
        author_seek(before);
        author_event("the end of the production", false);
    }
}

void paint() {
    if (author.loading || !current_entry) {
        draw_loading_screen();
        return;
    }
    if (author.paused)
        paint_paused();
    else
        paint_playing();
}

// ---- Moving through the show --------------------------------------------------------------------

uint32_t clamp_time(int64_t ms) {
    return uint32_t(std::clamp<int64_t>(ms, 0, last_time()));
}

// The frame time of the 60-a-second grid `frames` frames away from `ms`.
uint32_t frame_after(uint32_t ms, int64_t frames) {
    int64_t index = int64_t(uint64_t(ms) * capture_default_fps / 1000);
    // The grid's frame at or before `ms`; a time between two grid frames counts as the earlier.
    while (capture_frame_time(0, capture_default_fps, uint64_t(index)) > ms)
        --index;
    if (frames < 0 && capture_frame_time(0, capture_default_fps, uint64_t(index)) < ms)
        ++index;
    index = std::max<int64_t>(0, index + frames);
    return clamp_time(capture_frame_time(0, capture_default_fps, uint64_t(index)));
}

// The time the keys move from: the frame shown.
uint32_t current_time() {
    return author.time;
}

void step_frames(int64_t frames) {
    if (!author.paused)
        author_pause();
    author_seek(frame_after(current_time(), frames));
}

// The start of the entry before (`direction` -1) or after (+1) the time shown.
void jump_to_entry(int direction) {
    uint32_t now = current_time();
    int64_t best = -1;
    for (const FxEntry* entry = timeline; is_live_entry(timeline, entry); ++entry) {
        uint32_t start = entry->start;
        bool fits = direction > 0 ? start > now : start < now;
        if (fits && (best < 0 || (direction > 0 ? start < best : start > best)))
            best = start;
    }
    if (best >= 0)
        author_seek(uint32_t(best));
}

void move_by_bar(int direction) {
    if (author.options.bpm <= 0)
        return;
    double bar = bar_length_ms(author.options.bpm);
    author_seek(clamp_time(int64_t(double(current_time()) + direction * bar + 0.5)));
}

void set_loop_point(bool in) {
    (in ? author.loop_in : author.loop_out) = current_time();
    (in ? author.loop_in_set : author.loop_out_set) = true;
}

void toggle_loop() {
    if (author.loop_on) {
        author.loop_on = false;
    } else if (author.loop_in_set && author.loop_out_set && author.loop_in < author.loop_out) {
        author.loop_on = true;
    }
}

void reload_now();

void handle_key(uintptr_t key, bool shift) {
    switch (key) {
        case key_escape:
            author.quit = true;
            break;
        case ' ':
            author.paused ? author_play() : author_pause();
            break;
        case key_arrow_left:
        case key_arrow_right: {
            int64_t by = shift ? long_seek_ms : short_seek_ms;
            author_seek(clamp_time(int64_t(current_time()) + (key == key_arrow_left ? -by : by)));
            break;
        }
        case ',':
        case '.':
            if (author.paused)
                step_frames(key == ',' ? -1 : 1);
            break;
        case key_home:
            author_seek(0);
            break;
        case key_page_up:
        case key_page_down:
            jump_to_entry(key == key_page_up ? -1 : 1);
            break;
        case key_arrow_up:
        case key_arrow_down:
            move_by_bar(key == key_arrow_up ? 1 : -1);
            break;
        case '[':
        case ']':
            set_loop_point(key == '[');
            break;
        case 'l':
            toggle_loop();
            break;
        case key_tab:
            author.overlay_on = !author.overlay_on;
            break;
        case 'r':
            reload_now();
            break;
        default:
            break;
    }
}

intptr_t author_window_proc(WindowHandle window, MessageKind kind, uintptr_t wparam,
                            intptr_t lparam) {
    switch (kind) {
        case message_create:
            create_gl_context(window);
            return 0;
        case message_paint:
            paint();
            return 0;
        case message_key_down:
            handle_key(wparam, lparam & key_shift_held);
            return 0;
        case message_destroy:
            author.quit = true;
            return 0;
        default:
            return default_window_proc(window, kind, wparam, lparam);
    }
}

// ---- Reloading ----------------------------------------------------------------------------------

// Reads a watched file again; true when it is done with (brought in, or told as a problem).
bool try_reload(WatchedFile* file, bool report_problem) {
    uint64_t start = author_now_ms();
    bool is_script = file == &author.script;
    std::string result;
    bool ok = is_script ? reload_script(&result) : reload_archive(&result);
    if (ok) {
        char took[64];
        snprintf(took, sizeof took, " in %llu ms", (unsigned long long)(author_now_ms() - start));
        author.last_reload = "reloaded " + std::string(file->name) + took;
        author.last_reload_failed = false;
        author_event(author.last_reload, false);
        return true;
    }
    if (!report_problem)
        return false;
    author.last_reload = result;
    author.last_reload_failed = true;
    author_event("problem " + result, true);
    return true;
}

void reload_now() {
    bool archive_changed = !(file_stamp(author.archive.name) == author.archive_loaded);
    author.script.pending = author.archive.pending = false;
    try_reload(archive_changed ? &author.archive : &author.script, true);
}

void note_changes() {
    for (const std::string& name : watch_changed()) {
        WatchedFile* file = name == author.script.name    ? &author.script
                            : name == author.archive.name ? &author.archive
                                                          : nullptr;
        if (!file)
            continue;
        file->pending = true;
        file->stamp = file_stamp(file->name);
        file->stable_since_ms = author_now_ms();
        file->last_try_ms = 0;
    }
}

void follow_file(WatchedFile* file) {
    if (!file->pending)
        return;
    uint64_t now = author_now_ms();
    FileStamp stamp = file_stamp(file->name);
    if (!(stamp == file->stamp)) {
        file->stamp = stamp;
        file->stable_since_ms = now;
        return;
    }
    uint64_t quiet = now - file->stable_since_ms;
    bool is_archive = file == &author.archive;
    if (is_archive && quiet < archive_quiet_ms)
        return;
    if (file->last_try_ms && now - file->last_try_ms < retry_ms)
        return;
    file->last_try_ms = now;
    if (try_reload(file, quiet >= settle_ms))
        file->pending = false;
}

void follow_files() {
    note_changes();
    // A new archive brings the script with it.
    if (author.archive.pending) {
        follow_file(&author.archive);
        if (!author.archive.pending)
            author.script.pending = false;
        return;
    }
    follow_file(&author.script);
}

// ---- The protocol -------------------------------------------------------------------------------

std::string time_answer() {
    return "ok " + std::to_string(author.paused ? author.time : music_read_time(music_stream)) +
           (author.paused ? " paused" : " playing");
}

void run_command(const ControlCommand& command) {
    switch (command.kind) {
        case ControlKind::play:
            author_play();
            answer("ok playing");
            break;
        case ControlKind::pause:
            author_pause();
            answer("ok paused " + std::to_string(author.time));
            break;
        case ControlKind::seek:
            author_seek(clamp_time(command.first));
            answer("ok " + std::to_string(author.time));
            break;
        case ControlKind::step:
            step_frames(command.first);
            answer("ok " + std::to_string(author.time));
            break;
        case ControlKind::time:
            answer(time_answer());
            break;
        case ControlKind::shot:
            author.shot_path = command.path;
            if (!author.held_valid || !author.paused)
                author.read_next_frame = true;
            break;
        case ControlKind::reload: {
            bool archive_changed = !(file_stamp(author.archive.name) == author.archive_loaded);
            author.script.pending = author.archive.pending = false;
            if (try_reload(archive_changed ? &author.archive : &author.script, true) &&
                !author.last_reload_failed) {
                answer("ok " + author.last_reload);
            } else {
                answer("error: " + author.last_reload);
            }
            break;
        }
        case ControlKind::loop:
            author.loop_in = clamp_time(command.first);
            author.loop_out = clamp_time(command.second);
            author.loop_in_set = author.loop_out_set = true;
            author.loop_on = author.loop_in < author.loop_out;
            answer(author.loop_on ? "ok loop " + std::to_string(author.loop_in) + " " +
                                        std::to_string(author.loop_out)
                                  : "error: the loop is empty at the production's end");
            break;
        case ControlKind::loop_off:
            author.loop_on = false;
            answer("ok loop off");
            break;
        case ControlKind::quit:
            answer("ok quit");
            author.quit = true;
            break;
    }
}

void read_control_lines() {
    if (!author.options.control || control_closed)
        return;
    // One command a turn, so that a shot's frame is drawn before the next command is read.
    if (!author.shot_path.empty())
        return;
    size_t end = control_input.find('\n');
    if (end == std::string::npos) {
        char buffer[4096];
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) {
            control_closed = true;  // the editor has gone: so does the program
            author.quit = true;
            return;
        }
        if (got > 0)
            control_input.append(buffer, size_t(got));
        end = control_input.find('\n');
        if (end == std::string::npos)
            return;
    }
    std::string line = control_input.substr(0, end);
    control_input.erase(0, end + 1);
    ControlCommand command;
    std::string error;
    if (parse_control_line(line, &command, &error))
        run_command(command);
    else
        answer("error: " + error);
}

// ---- Start-up -----------------------------------------------------------------------------------

bool read_script_to_play() {
    ScriptStatus status = read_script_file(timeline, script_file_name);
    std::string problem = script_problem(script_file_name, status, entry_count);
    if (!problem.empty())
        fprintf(stderr, "sarvenith: %s: %s\n", script_file_name, problem.c_str());
    return entry_count > 0;
}

// The load pass, the music and the first seek, in the first turn of the loop.
void start_playback() {
    author.loading = true;
    author.loading_what = "loading";
    load_pass(timeline);
    author.loading = false;
    engine_keep_start_state();
    author.loaded_types = types_in_timeline();
    author.archive_loaded = file_stamp(author.archive.name);
    music_stream = music_start();
    current_entry = &timeline[0];
    playback_started = true;
    author_seek(clamp_time(author.options.from));
}

}  // namespace

uint64_t author_now_ms() {
    return now_ns() / 1000000;
}

void author_event(const std::string& text, bool problem) {
    if (problem)
        fprintf(stderr, "sarvenith: %s\n", text.c_str());
    answer("event: " + text);
}

void author_seek(uint32_t ms) {
    uint32_t ended = 0;
    ms = clamp_time(ms);
    // A production that ends before `ms` is shown at its last frame.
    while (!engine_seek(ms, &ended) && ms > 0)
        ms = ended > frame_step_ms ? std::min(ms - 1, ended - frame_step_ms) : 0;
    music_seek(music_stream, ms);
    author.time = ms;
    author.held_valid = false;
}

void author_pause() {
    if (author.paused)
        return;
    author.paused = true;
    music_pause(music_stream);
    // The frame shown is drawn again as a linear playback draws it, and held.
    author_seek(author.time);
}

void author_play() {
    if (!author.paused)
        return;
    author.paused = false;
    music_resume(music_stream);
}

int run_author(const AuthorOptions& options) {
    author.options = options;
    std::string no_display = display_problem();
    if (!no_display.empty()) {
        fprintf(stderr, "sarvenith: no display: %s\n", no_display.c_str());
        return 1;
    }
    if (!read_script_to_play())
        return 1;
    if (options.control) {
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        signal(SIGPIPE, SIG_IGN);  // an editor that goes away must not take the show with it
    }
    if (!watch_open("."))
        fprintf(stderr, "sarvenith: the files cannot be watched; press R to reload\n");
    WindowClass window_class = {author_window_proc, nullptr};
    AppWindow app_window = {};
    if (!create_window(&window_class, &app_window, player_title, WindowMode::windowed))
        return -1;
    set_frame_rate(options.fps);
    set_frame_finish(finish_frame);
    // The capture's seed: the frames an author sees, and shoots, are the frames --frame and
    // --capture give at the same times.
    effect_random_seed(capture_random_seed);
    load_loading_picture();
    update_window(app_window.hwnd);

    for (;;) {
        if (!get_message(&shell_message))
            return int(shell_message.wparam);
        dispatch_message(&shell_message);
        if (!playback_started) {
            start_playback();
            answer("event: ready " + std::to_string(author.time));
        }
        finish_shot_if_ready();
        read_control_lines();
        follow_files();
        if (author.quit)
            shutdown(timeline, music_stream);
    }
}
