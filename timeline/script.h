// The script (conf.dat): names the music and lays out the timeline and the entries' commands.
//
// Tokens are runs of bytes other than white space (a UTF-8 byte-order mark at the start of the file
// is skipped). The first must be "INI_01"; then come
// statements introduced by the keywords "MUSIC", "FXTIME", "FXCOMMAND" and "END_01" (compared
// byte for byte); any other token where a keyword is expected is skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "timeline/registry.h"

constexpr int music_name_size = 128;
inline constexpr const char* script_file_name = "conf.dat";  // in the production's folder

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

// The same from an open stream, read from where it stands (the fuzz target reads from memory).
ScriptStatus read_script_stream(FxEntry* entries, FILE* file);

// True when END_01 was reached.
bool read_script(FxEntry* entries, const char* path);

// Appends an entry of the registry type called `name` (exact match); an unknown name appends
// nothing, and so does a full timeline.
void add_entry(FxEntry* entries, const char* name, uint32_t start, uint32_t end);

// Empties the timeline, the music name and the entry count (tests read several scripts).
void script_reset(FxEntry* entries);

// What the reader met on the way, for the production check: where each entry and command came
// from, and every statement it dropped or read oddly. Recording never changes what is read.
enum class ScriptEvent {
    entry_added,            // an FXTIME filled timeline slot `slot`
    command_added,          // an FXCOMMAND filled slot `command` of entry `slot`
    unknown_type,           // an FXTIME named no effect type (`token`): dropped
    command_without_entry,  // an FXCOMMAND named a type (`token`) with no entry yet: dropped,
                            // and its five numbers skipped as words
    timeline_full,          // an FXTIME found every timeline slot taken: dropped
    commands_full,          // an FXCOMMAND found its entry's command slots taken: dropped
    not_a_number,           // `token` stood for a number and has none: read as 0
    number_with_tail,       // `token` is a number followed by other characters, which are ignored
    token_cut,              // `token` was longer than the reader keeps: cut to its first bytes
    words_skipped,          // `count` tokens that are no keyword, the first being `token`
    keyword_unknown,        // `token` looks like a mistyped keyword (see nearest_keyword): it and
                            // the words after it, `count` in all, are skipped
    byte_order_mark,        // the file starts with a UTF-8 byte-order mark, which is skipped
};

struct ScriptRecord {
    ScriptEvent event;
    int line;  // of the token concerned, counted from 1
    int slot = -1;
    int command = -1;
    std::string token;
    int count = 0;
};

// The keyword (MUSIC, FXTIME, FXCOMMAND, END_01) that `word`, skipped where a keyword belongs,
// was likely meant to be: the same in other letter case, or, written in capitals, one or two
// letters off ("FXCOMAND"). Null for other words, which are taken as remarks.
const char* nearest_keyword(const std::string& word);
bool looks_like_keyword(const std::string& word);

// Makes the reader append what it meets to `records` (null: record nothing, the default).
void script_record_events(std::vector<ScriptRecord>* records);

// What a user is told about a script that cannot be played as written: empty when the script
// reached END_01 with at least one entry, otherwise the problem and what follows from it, such as
// "does not start with INI_01; nothing to play". `status` and `entries` are what reading gave.
std::string script_problem(const char* path, ScriptStatus status, int entries);
