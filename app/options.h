// The player's command line: `sarvenith [OPTIONS] [DIR]`.
#pragma once

#include <string>

#include "app/player.h"

enum class Action {
    play,            // play the production in DIR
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
    std::string directory;  // empty: the working directory
    std::string error;
};

Options parse_options(int argc, const char* const* argv);

// The text of --help.
const char* usage_text();
