// The player's command line: `sarvenith [OPTIONS] [DIR]`.
#pragma once

#include <string>

#include "app/player.h"

enum class Action {
    play,            // play the production in DIR
    author,          // play it for its author: pause, seek, reload (--author)
    print_timeline,  // print the timeline that DIR's script gives, no window
    check,           // check the production in DIR, no window
    capture,         // render offscreen (--capture, --frame, --video): sarvenith-capture's work
    help,
    version,
    usage_error,  // `error` names the fault
};

struct Options {
    Action action = Action::play;
    ScreenChoice screen = ScreenChoice::ask;
    uint32_t fps = 0;       // --fps N: at most N frames a second; 0: no limit
    uint32_t from = 0;      // --from MS: the music time playing starts at
    bool control = false;   // --control: the author mode's commands on standard input
    double bpm = 0;         // --bpm N: the author mode's bars and beats; 0: none
    uint32_t offset = 0;    // --offset MS: the music time of the first beat
    std::string directory;  // empty: the working directory
    std::string error;
};

Options parse_options(int argc, const char* const* argv);

// The text of --help.
const char* usage_text();
