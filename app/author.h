// The author mode (`sarvenith --author`): the production playing in a resizable window that an
// author keeps open while writing it. It pauses, seeks and steps by keys or by a line protocol on
// standard input, shows every seek's frame exactly as a playback from the start shows it, reads
// the script and the archive again when they change on disk, and draws an overlay of times and
// entries over the frame (never into a shot).
#pragma once

#include <cstdint>

struct AuthorOptions {
    uint32_t from = 0;     // music time to start at
    bool control = false;  // read commands from standard input, answer on standard output
    double bpm = 0;        // beats a minute for bar.beat and Up/Down; 0: none
    uint32_t offset = 0;   // music time of the first bar's first beat
    uint32_t fps = 0;      // at most this many frames a second; 0: no limit
};

// Plays the production in the working directory for its author. Returns the exit status as
// run_player does (1: no display or nothing to play; -1: no window); otherwise it ends the
// process with status 0 when the author quits.
int run_author(const AuthorOptions& options);
