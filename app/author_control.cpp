// Reading the protocol's lines and writing times.
#include "app/author_control.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Turns one line of the protocol into a ControlCommand, and music times into the text the author
// reads. parse_control_line splits the line at white space, and parse_words chooses a branch by
// the first word, checks the operands and sets the error text when they do not fit. The result is
// built in a local command, so the caller's is written only on success. No state is kept between
// calls.
constexpr int64_t largest_time = 0xFFFFFFFFLL;  // music times are 32-bit milliseconds

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A whole number, optionally signed, nothing else.
bool read_number(const std::string& word, int64_t* value) {
    // Twelve characters at most keeps the value far inside int64_t, so strtoll cannot overflow
    // below. A longer word is refused even when it is only leading zeros.
    if (word.empty() || word.size() > 12)
        return false;
    size_t at = word[0] == '-' || word[0] == '+' ? 1 : 0;
    // The first test refuses a lone sign, which has no digits after it.
    if (at == word.size() || word.find_first_not_of("0123456789", at) != std::string::npos)
        return false;
    *value = strtoll(word.c_str(), nullptr, 10);
    return true;
}

bool read_time(const std::string& word, int64_t* value) {
    // read_number lets signs through, so "+5" is a step but not a time. It also refuses an empty
    // word before word[0] is looked at.
    return read_number(word, value) && word[0] != '-' && word[0] != '+' && *value <= largest_time;
}

struct Plain {
    const char* word;
    ControlKind kind;
};

constexpr Plain plain_commands[] = {
    {"play", ControlKind::play},     {"pause", ControlKind::pause}, {"time", ControlKind::time},
    {"reload", ControlKind::reload}, {"quit", ControlKind::quit},
};

bool parse_words(const std::vector<std::string>& words, ControlCommand* command,
                 std::string* error) {
    // Needs at least one word; parse_control_line has turned empty lines away.
    const std::string& verb = words[0];
    size_t operands = words.size() - 1;
    for (const Plain& plain : plain_commands) {
        if (verb != plain.word)
            continue;
        if (operands != 0) {
            *error = verb + " takes nothing after it";
            return false;
        }
        command->kind = plain.kind;
        return true;
    }
    if (verb == "seek") {
        command->kind = ControlKind::seek;
        if (operands == 1 && read_time(words[1], &command->first))
            return true;
        *error = "seek needs one music time in milliseconds: seek MS";
        return false;
    }
    if (verb == "step") {
        command->kind = ControlKind::step;
        if (operands == 1 && read_number(words[1], &command->first))
            return true;
        *error = "step needs a whole number of frames: step N";
        return false;
    }
    if (verb == "shot") {
        command->kind = ControlKind::shot;
        // Words are split at white space, so a path with a space in it arrives as two operands and
        // is refused.
        if (operands == 1) {
            command->path = words[1];
            return true;
        }
        *error = "shot needs one file name without spaces: shot PATH";
        return false;
    }
    if (verb == "loop") {
        if (operands == 1 && words[1] == "off") {
            command->kind = ControlKind::loop_off;
            return true;
        }
        command->kind = ControlKind::loop;
        // Equal times are refused too: "loop 500 500" is an error.
        if (operands == 2 && read_time(words[1], &command->first) &&
            read_time(words[2], &command->second) && command->first < command->second)
            return true;
        *error = "loop needs IN and OUT in milliseconds, IN before OUT, or off";
        return false;
    }
    *error = "unknown command: " + verb;
    return false;
}

}  // namespace

bool parse_control_line(const std::string& line, ControlCommand* command, std::string* error) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    std::vector<std::string> words = words_of(text);
    if (words.empty()) {
        *error = "empty line";
        return false;
    }
    ControlCommand read;
    if (!parse_words(words, &read, error))
        return false;
    *command = read;
    return true;
}

std::string minutes_text(uint32_t ms) {
    char text[32];
    snprintf(text, sizeof text, "%" PRIu32 ":%02" PRIu32 ".%03" PRIu32, ms / 60000, ms / 1000 % 60,
             ms % 1000);
    return text;
}

double bar_length_ms(double bpm) {
    // The caller must rule out a tempo of 0 first, as move_by_bar does. At 120 beats a minute this
    // gives 2000.
    return 4 * 60000.0 / bpm;
}

std::string bar_beat_text(uint32_t ms, double bpm, uint32_t offset_ms) {
    if (ms < offset_ms || bpm <= 0)
        return "0.0";
    double beats = double(ms - offset_ms) * bpm / 60000.0;
    // A beat's own time lands on the beat even when the division rounds a hair below it.
    auto whole = int64_t(std::floor(beats + 1e-9));
    char text[48];
    // The count of whole beats starts at 0, the text at 1: 4500 ms at 120 with no offset is 9
    // beats, so 9 / 4 + 1 and 9 % 4 + 1 give "3.2".
    snprintf(text, sizeof text, "%" PRId64 ".%" PRId64, whole / 4 + 1, whole % 4 + 1);
    return text;
}
