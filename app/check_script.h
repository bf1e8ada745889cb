// The script as its author needs it read, for `sarvenith --check`: what the reader dropped or read
// oddly, and what the timeline it gave will do that the author may not expect, line by line.
#pragma once

#include <string>
#include <vector>

#include "timeline/registry.h"
#include "timeline/script.h"

struct ScriptFinding {
    bool problem;      // counts against the production; otherwise a note, which may be meant
    std::string text;  // "conf.dat line 7: ...", one line
};

// What `records` (from the reading of script_file_name into `entries`) say, in line order.
std::vector<ScriptFinding> script_findings(const std::vector<ScriptRecord>& records,
                                           const FxEntry* entries);
