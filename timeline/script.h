// The script (conf.dat): names the music and lays out the timeline and the entries' commands.
//
// Tokens are runs of bytes other than white space. The first must be "INI_01"; then come
// statements introduced by the keywords "MUSIC", "FXTIME", "FXCOMMAND" and "END_01" (compared
// byte for byte); any other token where a keyword is expected is skipped.
#pragma once

#include <cstdint>

#include "timeline/registry.h"

constexpr int music_name_size = 128;

// Longest tokens kept; longer tokens are cut to this length (the rest is still consumed).
constexpr int keyword_token_limit = 999;  // keywords, and every token of an FXTIME statement
constexpr int command_token_limit = 127;  // the music name and every token of an FXCOMMAND

extern char music_name[music_name_size];  // the archive entry of the music; empty until MUSIC
extern int entry_count;                   // entries appended so far

enum class ScriptStatus {
    ok,          // END_01 was reached
    rejected,    // the first token was not INI_01: nothing was read
    incomplete,  // the file ended, or could not be read, before END_01
};

// Reads the script at `path` into `entries` and music_name. What was read before a missing END_01
// stays in the timeline.
ScriptStatus read_script_file(FxEntry* entries, const char* path);

// True when END_01 was reached.
bool read_script(FxEntry* entries, const char* path);

// Appends an entry of the registry type called `name` (exact match); an unknown name appends
// nothing, and so does a full timeline.
void add_entry(FxEntry* entries, const char* name, uint32_t start, uint32_t end);

// Empties the timeline, the music name and the entry count (tests read several scripts).
void script_reset(FxEntry* entries);
