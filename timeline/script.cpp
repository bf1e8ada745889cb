#include "timeline/script.h"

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
};

bool is_script_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the next token into `token`, keeping at most `limit` bytes. False at the end of the file
// with no token read.
bool read_token(FILE* file, Token* token, int limit) {
    int c = getc(file);
    while (c != EOF && is_script_space(c))
        c = getc(file);
    if (c == EOF)
        return false;
    token->length = 0;
    while (c != EOF && !is_script_space(c)) {
        if (token->length < limit)
            token->text[token->length++] = char(c);
        c = getc(file);
    }
    token->text[token->length] = '\0';
    return true;
}

bool token_is(const Token& token, const char* word) {
    return size_t(token.length) == strlen(word) && memcmp(token.text, word, token.length) == 0;
}

// atoi: optional sign and decimal digits, stopping at the first other byte; no digits gives 0.
// glibc's atoi is strtol narrowed to int; the narrowing keeps the low 32 bits.
uint32_t token_integer(const Token& token) {
    return uint32_t(int32_t(strtol(token.text, nullptr, 10)));
}

// atof narrowed to a 32-bit float; values beyond the float range become infinities, as the
// hardware conversion gives them.
float token_real(const Token& token) {
    double value = strtod(token.text, nullptr);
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
    add_entry(entries, name.text, start_ms, start_ms + token_integer(duration));
    return true;
}

bool read_fxcommand(FxEntry* entries, FILE* file) {
    Token name;
    if (!read_token(file, &name, command_token_limit))
        return false;
    FxEntry* entry = first_entry_named(entries, name);
    // No such entry yet: the command's five numbers are left for the keyword loop, which skips
    // them as ordinary tokens.
    if (!entry)
        return true;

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
    if (slot == command_slots)
        return true;

    uint32_t start_ms = token_integer(fields[0]);
    commands.used[slot] = 1;
    commands.start[slot] = start_ms;
    commands.end[slot] = start_ms + token_integer(fields[1]);
    commands.code[slot] = token_real(fields[2]);
    commands.param1[slot] = token_real(fields[3]);
    commands.param2[slot] = token_real(fields[4]);
    commands.done[slot] = 0;
    return true;
}

ScriptStatus read_statements(FxEntry* entries, FILE* file) {
    Token token;
    if (!read_token(file, &token, keyword_token_limit))
        return ScriptStatus::incomplete;
    if (!token_is(token, "INI_01"))
        return ScriptStatus::rejected;
    while (read_token(file, &token, keyword_token_limit)) {
        bool complete = true;
        if (token_is(token, "MUSIC")) {
            complete = read_music(file);
        } else if (token_is(token, "FXTIME")) {
            complete = read_fxtime(entries, file);
        } else if (token_is(token, "FXCOMMAND")) {
            complete = read_fxcommand(entries, file);
        } else if (token_is(token, "END_01")) {
            return ScriptStatus::ok;
        }
        if (!complete)
            break;
    }
    return ScriptStatus::incomplete;
}

}  // namespace

void add_entry(FxEntry* entries, const char* name, uint32_t start, uint32_t end) {
    // A full timeline drops further entries.
    if (entry_count >= timeline_slots)
        return;
    for (const FxType& type : effect_registry) {
        if (strcmp(type.name, name) != 0)
            continue;
        FxEntry& entry = entries[entry_count];
        entry.render = type.render;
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

ScriptStatus read_script_file(FxEntry* entries, const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file)
        return ScriptStatus::incomplete;
    ScriptStatus status = read_statements(entries, file);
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
