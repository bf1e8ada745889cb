#include "timeline/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char music_name[music_name_size];
int entry_count;

namespace {

constexpr int token_buffer_size = keyword_token_limit + 1;

// One token as read: at most `limit` bytes kept, zero-terminated, with its kept length so that a
// token holding a zero byte never compares equal to a keyword.
struct Token {
    char text[token_buffer_size];
    int length;
    int line;
};

// Where the reader is in the file, and what it records for the production check.
struct Reading {
    int line = 1;
    std::vector<ScriptRecord>* records = nullptr;
    int open_skip = -1;  // the words_skipped record that further skipped words join, or -1
    int words_owed = 0;  // words still to come from a dropped FXCOMMAND: skipped unrecorded
};

Reading reading;

void record(ScriptRecord entry) {
    if (reading.records)
        reading.records->push_back(std::move(entry));
}

void record_token(ScriptEvent event, const Token& token) {
    record({event, token.line, -1, -1, std::string(token.text, size_t(token.length)), 0});
}

bool is_script_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the next token into `token`, keeping at most `limit` bytes. False at the end of the file
// with no token read.
bool read_token(FILE* file, Token* token, int limit) {
    int c = getc(file);
    while (c != EOF && is_script_space(c)) {
        if (c == '\n')
            ++reading.line;
        c = getc(file);
    }
    if (c == EOF)
        return false;
    token->length = 0;
    token->line = reading.line;
    bool cut = false;
    while (c != EOF && !is_script_space(c)) {
        if (token->length < limit)
            token->text[token->length++] = char(c);
        else
            cut = true;
        c = getc(file);
    }
    if (c == '\n')
        ++reading.line;
    token->text[token->length] = '\0';
    if (cut)
        record_token(ScriptEvent::token_cut, *token);
    return true;
}

bool token_is(const Token& token, const char* word) {
    return size_t(token.length) == strlen(word) && memcmp(token.text, word, token.length) == 0;
}

// A number token that is no number, or one with more after it, is read all the same; the
// production check wants to hear of it.
void record_number_oddity(const Token& token, const char* end) {
    if (end == token.text)
        record_token(ScriptEvent::not_a_number, token);
    else if (*end != '\0')
        record_token(ScriptEvent::number_with_tail, token);
}

// atoi: optional sign and decimal digits, stopping at the first other byte; no digits gives 0.
// glibc's atoi is strtol narrowed to int; the narrowing keeps the low 32 bits.
uint32_t token_integer(const Token& token) {
    char* end = nullptr;
    long value = strtol(token.text, &end, 10);
    record_number_oddity(token, end);
    return uint32_t(int32_t(value));
}

// atof narrowed to a 32-bit float; values beyond the float range become infinities, as the
// hardware conversion gives them.
float token_real(const Token& token) {
    char* end = nullptr;
    double value = strtod(token.text, &end);
    record_number_oddity(token, end);
    if (value > FLT_MAX)
        return HUGE_VALF;
    if (value < -FLT_MAX)
        return -HUGE_VALF;
    return float(value);
}

FxEntry* first_entry_named(FxEntry* entries, const Token& name) {
    for (int slot = 0; slot < entry_count; ++slot) {
        if (token_is(name, entries[slot].name))
            return &entries[slot];
    }
    return nullptr;
}

// Each reader returns false when the file ends inside its statement; the statement is then
// dropped.

bool read_music(FILE* file) {
    Token name;
    if (!read_token(file, &name, command_token_limit))
        return false;
    memcpy(music_name, name.text, size_t(name.length) + 1);
    return true;
}

bool read_fxtime(FxEntry* entries, FILE* file) {
    Token name, start, duration;
    if (!read_token(file, &name, keyword_token_limit) ||
        !read_token(file, &start, keyword_token_limit) ||
        !read_token(file, &duration, keyword_token_limit)) {
        return false;
    }
    uint32_t start_ms = token_integer(start);
    uint32_t end_ms = start_ms + token_integer(duration);
    int count_before = entry_count;
    add_entry(entries, name.text, start_ms, end_ms);
    if (entry_count > count_before) {
        record({ScriptEvent::entry_added, name.line, count_before, -1, "", 0});
    } else {
        record_token(
            entry_count >= timeline_slots ? ScriptEvent::timeline_full : ScriptEvent::unknown_type,
            name);
    }
    return true;
}

bool read_fxcommand(FxEntry* entries, FILE* file) {
    Token name;
    if (!read_token(file, &name, command_token_limit))
        return false;
    FxEntry* entry = first_entry_named(entries, name);
    // No such entry yet: the command's five numbers are left for the keyword loop, which skips
    // them as ordinary tokens.
    if (!entry) {
        record_token(ScriptEvent::command_without_entry, name);
        reading.words_owed = 5;
        return true;
    }

    Token fields[5];
    for (Token& field : fields) {
        if (!read_token(file, &field, command_token_limit))
            return false;
    }
    FxCommandTable& commands = entry->commands;
    int slot = 0;
    while (slot < command_slots && commands.used[slot])
        ++slot;
    // A full table drops the command; its numbers are consumed with it.
    if (slot == command_slots) {
        record_token(ScriptEvent::commands_full, name);
        return true;
    }

    uint32_t start_ms = token_integer(fields[0]);
    commands.used[slot] = 1;
    commands.start[slot] = start_ms;
    commands.end[slot] = start_ms + token_integer(fields[1]);
    commands.code[slot] = token_real(fields[2]);
    commands.param1[slot] = token_real(fields[3]);
    commands.param2[slot] = token_real(fields[4]);
    commands.done[slot] = 0;
    record({ScriptEvent::command_added, name.line, int(entry - entries), slot, "", 0});
    return true;
}

// A token where a keyword belongs is skipped; a run of them is one record.
void record_skipped_word(const Token& token) {
    if (!reading.records)
        return;
    if (reading.words_owed > 0) {
        --reading.words_owed;
        return;
    }
    // A word that looks like a mistyped keyword starts a record of its own, so the check can call
    // it and the words it takes with it by name.
    std::string text(token.text, size_t(token.length));
    if (reading.open_skip >= 0 && !looks_like_keyword(text)) {
        (*reading.records)[size_t(reading.open_skip)].count++;
        return;
    }
    reading.open_skip = int(reading.records->size());
    record({looks_like_keyword(text) ? ScriptEvent::keyword_unknown : ScriptEvent::words_skipped,
            token.line, -1, -1, text, 1});
}

// Editors write a UTF-8 byte-order mark at the start of a text file; it is no part of the first
// token.
void skip_byte_order_mark(FILE* file) {
    unsigned char head[3] = {};
    if (fread(head, 1, 3, file) == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        record({ScriptEvent::byte_order_mark, 1, -1, -1, "", 0});
        return;
    }
    rewind(file);
}

ScriptStatus read_statements(FxEntry* entries, FILE* file) {
    Token token;
    if (!read_token(file, &token, keyword_token_limit))
        return ScriptStatus::incomplete;
    if (!token_is(token, "INI_01"))
        return ScriptStatus::rejected;
    while (read_token(file, &token, keyword_token_limit)) {
        bool complete = true;
        bool keyword = token_is(token, "MUSIC") || token_is(token, "FXTIME") ||
                       token_is(token, "FXCOMMAND") || token_is(token, "END_01");
        if (keyword) {
            reading.open_skip = -1;
            reading.words_owed = 0;
        }
        if (token_is(token, "MUSIC")) {
            complete = read_music(file);
        } else if (token_is(token, "FXTIME")) {
            complete = read_fxtime(entries, file);
        } else if (token_is(token, "FXCOMMAND")) {
            complete = read_fxcommand(entries, file);
        } else if (token_is(token, "END_01")) {
            return ScriptStatus::ok;
        } else {
            record_skipped_word(token);
        }
        if (!complete)
            break;
    }
    return ScriptStatus::incomplete;
}

// How many single-byte edits (insert, delete, replace) turn `a` into `b`.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const char* nearest_keyword(const std::string& word) {
    static const char* const keywords[] = {"MUSIC", "FXTIME", "FXCOMMAND", "END_01"};
    std::string upper = word;
    for (char& c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    for (const char* keyword : keywords) {
        if (word == keyword)
            return nullptr;
    }
    bool capitals = std::none_of(word.begin(), word.end(),
                                 [](char c) { return islower(static_cast<unsigned char>(c)); });
    bool lower = std::none_of(word.begin(), word.end(),
                              [](char c) { return isupper(static_cast<unsigned char>(c)); });
    for (const char* keyword : keywords) {
        // A keyword in other letter case; "music" in lower case is left to prose.
        if (upper == keyword && !(lower && upper == "MUSIC"))
            return keyword;
        // A word in capitals one or two edits away: a typing slip.
        if (capitals && word.size() >= 4 && edit_distance(upper, keyword) <= 2)
            return keyword;
    }
    return nullptr;
}

bool looks_like_keyword(const std::string& word) {
    return nearest_keyword(word) != nullptr;
}

void add_entry(FxEntry* entries, const char* name, uint32_t start, uint32_t end) {
    // A full timeline drops further entries.
    if (entry_count >= timeline_slots)
        return;
    for (const FxType& type : effect_registry) {
        if (strcmp(type.name, name) != 0)
            continue;
        FxEntry& entry = entries[entry_count];
        entry.step = type.step;
        entry.draw = type.draw;
        entry.enter = type.enter;
        entry.load = type.load;
        entry.unload = type.unload;
        entry.run_commands = type.run_commands;
        memcpy(entry.name, type.name, sizeof entry.name);  // equal to the token, zero-padded
        entry.start = start;
        entry.end = end;
        ++entry_count;
        return;
    }
}

ScriptStatus read_script_stream(FxEntry* entries, FILE* file) {
    reading.line = 1;
    reading.open_skip = -1;
    reading.words_owed = 0;
    skip_byte_order_mark(file);
    return read_statements(entries, file);
}

ScriptStatus read_script_file(FxEntry* entries, const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file)
        return ScriptStatus::incomplete;
    ScriptStatus status = read_script_stream(entries, file);
    fclose(file);
    return status;
}

bool read_script(FxEntry* entries, const char* path) {
    return read_script_file(entries, path) == ScriptStatus::ok;
}

void script_reset(FxEntry* entries) {
    memset(static_cast<void*>(entries), 0, sizeof(FxEntry) * timeline_slots);
    memset(music_name, 0, sizeof music_name);
    entry_count = 0;
}

void script_record_events(std::vector<ScriptRecord>* records) {
    reading.records = records;
}

// True when the file holds no token at all (empty, or white space only).
static bool holds_no_token(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    int c = getc(file);
    while (c != EOF && is_script_space(c))
        c = getc(file);
    fclose(file);
    return c == EOF;
}

static std::string entries_read(int entries) {
    if (entries == 0)
        return "nothing to play";
    return "playing the " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
           " read";
}

std::string script_problem(const char* path, ScriptStatus status, int entries) {
    struct stat info {};
    if (stat(path, &info) != 0) {
        if (errno == ENOENT)
            return "missing; nothing to play";
        return std::string("cannot be read (") + strerror(errno) + "); nothing to play";
    }
    if (S_ISDIR(info.st_mode))
        return "is a directory, not a script; nothing to play";
    if (FILE* file = fopen(path, "rb")) {
        fclose(file);
    } else {
        return std::string("cannot be read (") + strerror(errno) + "); nothing to play";
    }
    switch (status) {
        case ScriptStatus::rejected:
            return "does not start with INI_01; nothing to play";
        case ScriptStatus::incomplete:
            if (holds_no_token(path))
                return "is empty; nothing to play";
            return "ends before END_01; " + entries_read(entries);
        case ScriptStatus::ok:
            break;
    }
    return entries == 0 ? "has no entries; nothing to play" : "";
}
