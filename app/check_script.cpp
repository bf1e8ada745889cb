#include "app/check_script.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "timeline/playback.h"

namespace {

constexpr int object_last_code = 10;

struct Findings {
    std::vector<std::pair<int, ScriptFinding>> list;  // with its line, for the order of lines

    void add(bool problem, int line, const std::string& text) {
        list.push_back({line,
                        {problem, std::string(script_file_name) + " line " + std::to_string(line) +
                                      ": " + text}});
    }
};

// A command code as the author can read it: the whole number it truncates to when it has one,
// otherwise the float itself ("nan", "1e+20"); converting those to an integer is undefined.
std::string code_text(float code) {
    if (code > -2147483649.0f && code < 2147483648.0f)
        return std::to_string(int32_t(code));
    char text[32];
    snprintf(text, sizeof text, "%g", double(code));
    return text;
}

std::string quoted(const std::string& token) {
    constexpr size_t shown = 40;
    if (token.size() <= shown)
        return "\"" + token + "\"";
    return "\"" + token.substr(0, shown) + "...\"";
}

const FxType* registry_type(const std::string& name) {
    for (const FxType& type : effect_registry) {
        if (name == type.name)
            return &type;
    }
    return nullptr;
}

// Names differ from an effect type's only in letter case: the likely intent, since names are
// compared exactly.
std::string case_hint(const std::string& name) {
    for (const FxType& type : effect_registry) {
        if (strcasecmp(name.c_str(), type.name) == 0)
            return std::string(" (names are case-sensitive: ") + type.name + ")";
    }
    return "";
}

// Which effect types read their commands: Object applies codes 0 to 10, FlareFX code 0, RTT only
// marks them done. The others have no command handler.
bool takes_commands(const char* type) {
    return strcmp(type, "Object") == 0 || strcmp(type, "FlareFX") == 0 || strcmp(type, "RTT") == 0;
}

void unknown_type(Findings* out, const ScriptRecord& record) {
    out->add(true, record.line,
             "FXTIME names no effect type " + quoted(record.token) + case_hint(record.token) +
                 "; dropped");
}

void command_without_entry(Findings* out, const ScriptRecord& record) {
    if (registry_type(record.token)) {
        out->add(true, record.line,
                 "FXCOMMAND for " + record.token + " comes before any FXTIME " + record.token +
                     "; dropped, and its five numbers skipped");
    } else {
        out->add(true, record.line,
                 "FXCOMMAND names no effect type " + quoted(record.token) +
                     case_hint(record.token) + "; dropped, and its five numbers skipped");
    }
}

// A fade ramps over the first 1000 ms of its entry; after that it shows its first look again.
constexpr uint32_t fade_ramp_ms = 1000;

void note_long_fade(Findings* out, const ScriptRecord& record, const FxEntry& entry) {
    static const struct {
        const char* type;
        const char* look;  // what the fade shows at its start
    } fades[] = {
        {"FadeFromWhite", "white"},
        {"FadeFromBlack", "black"},
        {"FadeToWhite", "the picture unchanged"},
        {"FadeToBlack", "the picture unchanged"},
    };
    uint32_t duration = entry.end - entry.start;
    if (int32_t(duration) <= int32_t(fade_ramp_ms))
        return;
    for (const auto& fade : fades) {
        if (strcmp(entry.name, fade.type) != 0)
            continue;
        out->add(false, record.line,
                 std::string(fade.type) + " lasts " + std::to_string(duration) +
                     " ms, but a fade takes 1000 ms: from " +
                     std::to_string(entry.start + fade_ramp_ms) + " to " +
                     std::to_string(entry.end) + " ms it shows " + fade.look +
                     " again, as at its start");
    }
}

void entry_added(Findings* out, const ScriptRecord& record, const FxEntry& entry) {
    std::string name = entry.name;
    if (int32_t(entry.end - entry.start) < 0) {
        out->add(true, record.line, name + " has a negative duration; it ends before it starts");
    } else if (entry.end == entry.start) {
        out->add(true, record.line, name + " lasts 0 ms; it is drawn for one frame at most");
    }
    note_long_fade(out, record, entry);
    if (entry.start > music_end_time) {
        out->add(true, record.line,
                 name + " starts at " + std::to_string(entry.start) +
                     " ms, after the production ends at 209000 ms");
    } else if (entry.end > music_end_time && entry.end > entry.start) {
        out->add(false, record.line,
                 name + " runs to " + std::to_string(entry.end) +
                     " ms; the production ends at 209000 ms");
    }
}

// The music time at which each entry becomes current: when every entry before it in the script
// has ended (the timeline moves on one entry at a time, whatever an entry's own span).
std::vector<uint32_t> times_becoming_current(const FxEntry* entries) {
    std::vector<uint32_t> times;
    uint32_t at = 0;
    for (int slot = 0; slot < timeline_slots && entries[slot].draw; ++slot) {
        times.push_back(at);
        at = std::max(at, entries[slot].end);
    }
    return times;
}

void command_added(Findings* out, const ScriptRecord& record, const FxEntry* entries,
                   const std::vector<uint32_t>& becomes_current) {
    const FxEntry& entry = entries[record.slot];
    const FxCommandTable& table = entry.commands;
    int slot = record.command;
    std::string name = entry.name;
    if (!takes_commands(entry.name)) {
        out->add(true, record.line,
                 "FXCOMMAND for " + name + ": " + name + " takes no commands; ignored");
        return;
    }
    if (int32_t(table.end[slot] - table.start[slot]) <= 0) {
        out->add(true, record.line,
                 "FXCOMMAND for " + name + " has no time to act (its duration is 0 or negative)");
    } else {
        // A command acts only in frames in which its entry runs: as an overlay within its span,
        // as the current entry from when it becomes current until its end.
        uint32_t current_from = becomes_current[size_t(record.slot)];
        uint32_t runs_from = std::min(entry.start, current_from);
        uint32_t runs_to = std::max(entry.end, current_from);
        if (table.end[slot] <= runs_from || table.start[slot] > runs_to) {
            out->add(true, record.line,
                     "FXCOMMAND for " + name + " at " + std::to_string(table.start[slot]) + " to " +
                         std::to_string(table.end[slot]) +
                         " ms falls outside the times its entry runs (" +
                         std::to_string(runs_from) + " to " + std::to_string(runs_to) +
                         " ms); never applied");
        }
    }
    float code = table.code[slot];
    // Codes are truncated toward zero: anything above -1 and below 11 reads as 0 to 10.
    if (name == "Object" && !(code > -1 && code < object_last_code + 1)) {
        out->add(true, record.line,
                 "FXCOMMAND for Object: code " + code_text(code) +
                     " is none of 0 to 10; marked done without effect");
    } else if (name == "FlareFX" && !(code > -1 && code < 1)) {
        out->add(true, record.line,
                 "FXCOMMAND for FlareFX: code " + code_text(code) +
                     " is not 0, the only code FlareFX reads; ignored");
    } else if (name == "RTT") {
        out->add(false, record.line, "FXCOMMAND for RTT: RTT only marks its commands done");
    }
}

// Commands always go to the first entry of their type: later entries of it get none.
void note_commands_of_repeated_types(Findings* out, const std::vector<ScriptRecord>& records,
                                     const FxEntry* entries) {
    std::vector<std::string> told;
    for (const ScriptRecord& record : records) {
        if (record.event != ScriptEvent::command_added)
            continue;
        std::string name = entries[record.slot].name;
        int count = 0;
        for (int slot = 0; slot < timeline_slots && entries[slot].draw; ++slot)
            count += name == entries[slot].name;
        if (count < 2 || std::find(told.begin(), told.end(), name) != told.end())
            continue;
        told.push_back(name);
        out->add(false, record.line,
                 "the script has " + std::to_string(count) + " " + name +
                     " entries; every FXCOMMAND for " + name +
                     " goes to the first, the later ones get none");
    }
}

struct Span {
    uint32_t start, end;
    int line;
};

// Music times before the production's end that no entry's span covers. In such a gap the entry
// after it in the script is drawn already, before its start: the timeline moves on as soon as an
// entry ends.
void note_gaps(Findings* out, const std::vector<ScriptRecord>& records, const FxEntry* entries) {
    std::vector<Span> spans;
    for (const ScriptRecord& record : records) {
        const FxEntry& entry = entries[record.slot];
        if (record.event == ScriptEvent::entry_added && entry.end > entry.start)
            spans.push_back({entry.start, entry.end, record.line});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    uint32_t covered = 0;
    for (const Span& span : spans) {
        if (span.start >= music_end_time)
            break;
        if (span.start > covered) {
            out->add(false, span.line,
                     "no entry covers " + std::to_string(covered) + " to " +
                         std::to_string(span.start) +
                         " ms; the next entry in the script is drawn there, before its start");
        }
        covered = std::max(covered, span.end);
    }
}

// The timeline moves on one entry at a time, each as the one before it ends, whatever its own
// span: an entry that has ended by then (an overlay placed after a longer entry) is still made
// current, for one frame, long after its span. Entries that end exactly then are the usual
// pattern and pass without a note; the others are one note, however many there are.
void note_late_entries(Findings* out, const std::vector<ScriptRecord>& records,
                       const FxEntry* entries, const std::vector<uint32_t>& times_current) {
    std::vector<int> lines(timeline_slots, 0);
    for (const ScriptRecord& record : records) {
        if (record.event == ScriptEvent::entry_added)
            lines[size_t(record.slot)] = record.line;
    }
    struct Late {
        int slot;
        uint32_t becomes_current;
    };
    std::vector<Late> late;
    for (int slot = 1; slot < timeline_slots && entries[slot].draw; ++slot) {
        uint32_t becomes_current = times_current[size_t(slot)];
        if (entries[slot].end < becomes_current && becomes_current <= music_end_time &&
            lines[size_t(slot)])
            late.push_back({slot, becomes_current});
    }
    if (late.empty())
        return;
    const Late& first = late.front();
    const FxEntry& entry = entries[first.slot];
    if (late.size() == 1) {
        out->add(false, lines[size_t(first.slot)],
                 std::string(entry.name) + " ends at " + std::to_string(entry.end) +
                     " ms but becomes current only at " + std::to_string(first.becomes_current) +
                     " ms, when the entries before it in the script have ended: it is drawn "
                     "for one frame then");
        return;
    }
    uint32_t last_time = late.back().becomes_current;
    std::string when = first.becomes_current == last_time
                           ? "at " + std::to_string(last_time)
                           : "between " + std::to_string(first.becomes_current) + " and " +
                                 std::to_string(last_time);
    out->add(false, lines[size_t(first.slot)],
             std::to_string(late.size()) + " entries (lines " +
                 std::to_string(lines[size_t(first.slot)]) + " to " +
                 std::to_string(lines[size_t(late.back().slot)]) +
                 ") end before they become current, when the entries before them in the script "
                 "have ended: each is drawn for one frame then, " +
                 when + " ms");
}

// "10,000" is read as 10, and "0,5" as 0: a comma, which people write in numbers, loses the rest.
// Other tails ("500ms") leave the number that was meant.
void number_with_tail(Findings* out, const ScriptRecord& record) {
    const char* text = record.token.c_str();
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end && end[0] == ',' && isdigit(static_cast<unsigned char>(end[1]))) {
        char shown[32];
        snprintf(shown, sizeof shown, "%g", value);
        out->add(true, record.line,
                 quoted(record.token) + " is read as " + shown +
                     ": a number ends at its comma (write it without one)");
        return;
    }
    out->add(false, record.line, quoted(record.token) + " is read as the number it starts with");
}

std::string words(int count) {
    return count == 1 ? "1 word" : std::to_string(count) + " words";
}

}  // namespace

std::vector<ScriptFinding> script_findings(const std::vector<ScriptRecord>& records,
                                           const FxEntry* entries) {
    Findings out;
    std::vector<uint32_t> becomes_current = times_becoming_current(entries);
    for (const ScriptRecord& record : records) {
        switch (record.event) {
            case ScriptEvent::entry_added:
                entry_added(&out, record, entries[record.slot]);
                break;
            case ScriptEvent::command_added:
                command_added(&out, record, entries, becomes_current);
                break;
            case ScriptEvent::unknown_type:
                unknown_type(&out, record);
                break;
            case ScriptEvent::command_without_entry:
                command_without_entry(&out, record);
                break;
            case ScriptEvent::timeline_full:
                out.add(true, record.line,
                        "FXTIME " + quoted(record.token) +
                            ": all 256 timeline slots are taken; dropped");
                break;
            case ScriptEvent::commands_full:
                out.add(true, record.line,
                        "FXCOMMAND for " + record.token +
                            ": all 2048 command slots of its entry are taken; dropped");
                break;
            case ScriptEvent::not_a_number:
                out.add(true, record.line, quoted(record.token) + " is not a number; read as 0");
                break;
            case ScriptEvent::number_with_tail:
                number_with_tail(&out, record);
                break;
            case ScriptEvent::token_cut:
                out.add(false, record.line,
                        quoted(record.token) + " is longer than the reader keeps; cut");
                break;
            case ScriptEvent::words_skipped:
                out.add(false, record.line,
                        words(record.count) + " skipped from " + quoted(record.token) +
                            ": not a keyword (MUSIC, FXTIME, FXCOMMAND, END_01)");
                break;
            case ScriptEvent::keyword_unknown:
                out.add(true, record.line,
                        quoted(record.token) + " is no keyword (did you mean " +
                            nearest_keyword(record.token) + "?): " + words(record.count) +
                            " skipped from it, and the statement is lost");
                break;
            case ScriptEvent::byte_order_mark:
                out.add(false, record.line,
                        "the file starts with a UTF-8 byte-order mark, which is skipped");
                break;
        }
    }
    note_commands_of_repeated_types(&out, records, entries);
    note_gaps(&out, records, entries);
    note_late_entries(&out, records, entries, becomes_current);
    std::stable_sort(out.list.begin(), out.list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ScriptFinding> findings;
    for (auto& [line, finding] : out.list)
        findings.push_back(std::move(finding));
    return findings;
}
