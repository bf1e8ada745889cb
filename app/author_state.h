// What the author mode's files share: its one state record, and the operations the keys, the
// protocol and the watch all use. Only app/author*.cpp include this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/author.h"
#include "platform/watch.h"

// A watched file: noticed changed, and what it looked like then. It is read once it stops
// changing; a result that cannot be used is told only once the file has stayed the same for a
// while, so a file still being written is retried, not reported.
struct WatchedFile {
    const char* name;
    bool pending = false;
    FileStamp stamp;
    uint64_t stable_since_ms = 0;  // when `stamp` was first seen
    uint64_t last_try_ms = 0;
};

struct AuthorState {
    AuthorOptions options;
    bool paused = false;
    uint32_t time = 0;  // the music time of the frame shown (drawn last, or held while paused)
    bool quit = false;
    bool overlay_on = true;
    bool loading = false;  // a load pass runs: paints show the loading screen
    std::string loading_what;

    // The frame read back from the window, bottom row first, for the held frame and shots.
    std::vector<uint8_t> held;
    int held_width = 0, held_height = 0;
    bool held_valid = false;       // `held` is the frame at `time`
    bool read_next_frame = false;  // the hook reads the frame being finished into `held`
    bool fresh_frame = false;      // the frame being finished was drawn now, not repainted

    std::string shot_path;  // a shot waiting for its frame; empty: none

    bool loop_on = false;
    uint32_t loop_in = 0, loop_out = 0;
    bool loop_in_set = false, loop_out_set = false;

    double frames_per_second = 0;
    double frame_cost_ms = 0;
    uint64_t last_frame_ns = 0;

    std::string last_reload = "none yet";
    bool last_reload_failed = false;
    WatchedFile script = {"conf.dat", false, {}, 0, 0};
    WatchedFile archive = {"data.dat", false, {}, 0, 0};
    FileStamp archive_loaded;   // the archive as it was when it was loaded last
    uint32_t loaded_types = 0;  // bit k: effect_registry[k] is loaded
};

extern AuthorState author;

// Milliseconds on a monotonic clock.
uint64_t author_now_ms();

// Moves the show to `ms` (clamped to the production), playing or paused: the frame there is the
// frame a linear playback shows; the music follows.
void author_seek(uint32_t ms);
void author_pause();
void author_play();
// Tells what happened on standard output (with --control, as an `event:` line) and on stderr
// when it is a problem.
void author_event(const std::string& text, bool problem);

// Reading the changed files again (author_reload.cpp). Each returns false, with the problem in
// `*result` in --check's words, when the file cannot be used; the show is then left as it was.
bool reload_script(std::string* result);
bool reload_archive(std::string* result);
// The effect types the timeline uses, as bits of author.loaded_types.
uint32_t types_in_timeline();

// The overlay (author_overlay.cpp): its lines, and drawing them over the frame.
std::vector<std::string> overlay_lines();
void draw_overlay();
// A pass of pixels drawn over the whole frame (the held frame, the overlay): GL's state and both
// matrices pushed, an orthographic projection of the frame in pixels, no depth test, texture, fog
// or lighting, byte-aligned rows; end_pixel_pass puts everything back as the effects left it.
void begin_pixel_pass();
void end_pixel_pass();
