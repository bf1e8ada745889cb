// Times of the default production that show every effect type that draws, most of them over
// others: where the frames drawn over the fixed-function layer and in the browser are held
// against the native capture's.
#pragma once

#include <cstdint>
#include <ostream>

struct ShowFrameTime {
    const char* name;
    uint32_t time;  // music time in ms
};

inline constexpr ShowFrameTime default_show_frames[] = {
    {"fade_from_black_over_flarefx", 500},
    {"flarefx", 15000},
    {"textwriter_over_flarefx", 20000},
    {"object_and_textwriter", 30000},
    {"rtt_and_fade_to_black", 44300},
    {"fade_to_white", 45500},
    {"fade_from_white", 46500},
    {"flash", 48050},
};

// For the test's name in failures.
inline void PrintTo(const ShowFrameTime& frame, std::ostream* out) {
    *out << frame.name;
}
