// The author mode's words: the line protocol's commands as they are read from standard input,
// and the times as the overlay and the answers write them. No state and no I/O, so tests can read
// and write them directly.
#pragma once

#include <cstdint>
#include <string>

enum class ControlKind { play, pause, seek, step, time, shot, reload, loop, loop_off, quit };

struct ControlCommand {
    ControlKind kind = ControlKind::time;
    int64_t first = 0;   // seek: MS; step: N (may be negative); loop: IN
    int64_t second = 0;  // loop: OUT
    std::string path;    // shot
};

// Reads one line (without its line break; a carriage return before it is dropped). False, with
// the reason in `*error` (the words after "error: "), for a line that is no command.
bool parse_control_line(const std::string& line, ControlCommand* command, std::string* error);

// m:ss.mmm, e.g. 1:05.250 for 65250.
std::string minutes_text(uint32_t ms);

// The bar and beat at `ms` for `bpm` beats a minute, four beats to a bar, the first bar starting
// at `offset_ms`; both counted from 1 ("12.3"). Times before the offset give bar 0.
std::string bar_beat_text(uint32_t ms, double bpm, uint32_t offset_ms);

// Milliseconds of one bar of four beats.
double bar_length_ms(double bpm);
