// The author mode's reloads: a changed script read into a fresh timeline that replaces the
// running one only when it can be used (loading only the effect types it needs anew), and a
// changed archive loaded again from the start, the music time kept.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/author_state.h"
#include "app/check_script.h"
#include "app/engine.h"
#include "app/loading.h"
#include "archive/diagnose.h"
#include "archive/extract.h"
#include "archive/walk.h"
#include "assets/images.h"
#include "effects/flare_sprite.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace {

// The script read last, before it replaces the timeline. As large as the timeline itself.
FxEntry fresh[timeline_slots];
std::string fresh_music;

int type_index(const FxEntry& entry) {
    for (int k = 0; k < effect_type_count; ++k) {
        if (effect_registry[k].draw == entry.draw)
            return k;
    }
    return -1;
}

uint32_t types_of(const FxEntry* entries) {
    uint32_t types = 0;
    for (const FxEntry* entry = entries; is_live_entry(entries, entry); ++entry) {
        int k = type_index(*entry);
        if (k >= 0)
            types |= 1u << k;
    }
    return types;
}

// The commands of every entry of type `k`, in order: a loader may load only what they select.
std::vector<float> commands_of_type(const FxEntry* entries, int k) {
    std::vector<float> values;
    for (const FxEntry* entry = entries; is_live_entry(entries, entry); ++entry) {
        if (type_index(*entry) != k)
            continue;
        const FxCommandTable& table = entry->commands;
        for (int slot = 0; slot < command_slots && table.used[slot]; ++slot) {
            values.insert(values.end(), {float(table.start[slot]), float(table.end[slot]),
                                         table.code[slot], table.param1[slot], table.param2[slot]});
        }
        values.push_back(-1);  // the end of an entry's commands
    }
    return values;
}

// "conf.dat line 12: text" as compilers and editors write a place: "conf.dat:12: text".
std::string place_of(const std::string& finding) {
    std::string prefix = std::string(script_file_name) + " line ";
    if (finding.compare(0, prefix.size(), prefix) != 0)
        return finding;
    size_t colon = finding.find(':', prefix.size());
    if (colon == std::string::npos)
        return finding;
    return std::string(script_file_name) + ":" +
           finding.substr(prefix.size(), colon - prefix.size()) + finding.substr(colon);
}

// The lines of the script file, for a problem of the whole file (it ends too soon).
int line_count(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file)
        return 1;
    int lines = 1;
    for (int c; (c = fgetc(file)) != EOF;)
        lines += c == '\n';
    fclose(file);
    return lines;
}

// Reads the script into `fresh`; empty when it can be played as --check finds nothing wrong in
// it, otherwise the first problem with its place. The running timeline and the script's globals
// are left as they were.
std::string read_fresh_script() {
    char music_before[music_name_size];
    memcpy(music_before, music_name, sizeof music_before);
    int count_before = entry_count;
    std::vector<ScriptRecord> records;
    script_reset(fresh);
    script_record_events(&records);
    ScriptStatus status = read_script_file(fresh, script_file_name);
    script_record_events(nullptr);
    std::string problem = script_problem(script_file_name, status, entry_count);
    fresh_music = music_name;
    memcpy(music_name, music_before, sizeof music_before);
    entry_count = count_before;
    if (!problem.empty()) {
        int line = status == ScriptStatus::rejected ? 1 : line_count(script_file_name);
        return std::string(script_file_name) + ":" + std::to_string(line) + ": " + problem;
    }
    for (const ScriptFinding& finding : script_findings(records, fresh)) {
        if (finding.problem)
            return place_of(finding.text);
    }
    return "";
}

// Loads the effect types in `types` at their first entry of the timeline, as the load pass does,
// with the loading bar moving on in the overlay.
void load_types(uint32_t types) {
    loading_entries = timeline;
    for (FxEntry* entry = timeline; is_live_entry(timeline, entry); ++entry) {
        int k = type_index(*entry);
        if (k < 0 || !(types & (1u << k)))
            continue;
        types &= ~(1u << k);
        entry->load();
        load_progress += 0.05f;
        pump_one_message();
    }
    loading_entries = nullptr;
    forget_kept_flare_sprite();
}

// The new music, started where the show stands.
void restart_music() {
    bool paused = author.paused;
    music_reset();
    music_stream = music_start();
    if (paused)
        music_pause(music_stream);
}

int live_entries(const FxEntry* entries) {
    int count = 0;
    while (is_live_entry(entries, entries + count))
        ++count;
    return count;
}

// The fresh timeline replaces the running one; the music follows a new music name.
void take_fresh_timeline() {
    bool new_music = fresh_music != music_name;
    // The live entries of both and the slot that ends the list: the rest is empty in both.
    int slots = std::min(timeline_slots, std::max(live_entries(fresh), live_entries(timeline)) + 1);
    std::copy(fresh, fresh + slots, timeline);
    snprintf(music_name, sizeof music_name, "%s", fresh_music.c_str());
    entry_count = live_entries(timeline);
    if (new_music)
        restart_music();
}

bool walk_on(void*, const ArchiveInfo&, const ArchiveEntry&, const unsigned char*,
             ArchiveEntryStatus, const char*) {
    return true;
}

// Empty when every header of the archive reads; otherwise what is wrong with it.
std::string archive_problem() {
    ExtractDiagnosis whole = diagnose_archive(archive_file_name);
    if (whole.problem != ExtractProblem::none)
        return whole.text;
    ArchiveWalkResult walked = archive_walk(archive_file_name, "", false, walk_on, nullptr);
    if (walked != ArchiveWalkResult::complete)
        return std::string(archive_file_name) + " is damaged: its entries cannot all be read";
    return "";
}

}  // namespace

uint32_t types_in_timeline() {
    return types_of(timeline);
}

bool reload_script(std::string* result) {
    std::string problem = read_fresh_script();
    if (!problem.empty()) {
        *result = problem;
        return false;
    }
    // A type is loaded anew when it is new, or when its entries' commands (which may select what
    // it loads) changed; every other type keeps what it loaded.
    uint32_t wanted = types_of(fresh);
    uint32_t reload = wanted & ~author.loaded_types;
    for (int k = 0; k < effect_type_count; ++k) {
        if ((wanted & author.loaded_types & (1u << k)) &&
            commands_of_type(fresh, k) != commands_of_type(timeline, k))
            reload |= 1u << k;
    }
    engine_rewind();  // the effects' state and the random source as they were after loading
    for (int k = 0; k < effect_type_count; ++k) {
        if (reload & author.loaded_types & (1u << k))
            effect_registry[k].unload();
    }
    take_fresh_timeline();
    music_wait_decoded();  // the extractor is the music's until its thread ends
    if (reload) {
        author.loading = true;
        author.loading_what = "loading the script's new effects";
        load_types(reload);
        author.loading = false;
    }
    author.loaded_types |= reload;
    engine_keep_start_state();
    author_seek(author.time);
    return true;
}

bool reload_archive(std::string* result) {
    music_wait_decoded();  // the extractor is the music's until its thread ends
    std::string problem = archive_problem();
    if (problem.empty())
        problem = read_fresh_script();
    if (!problem.empty()) {
        *result = problem;
        return false;
    }
    engine_rewind();
    for (const FxType& type : effect_registry)
        type.unload();
    unload_loading_picture();
    archive_reset();
    take_fresh_timeline();
    restart_music();
    music_wait_decoded();
    author.archive_loaded = file_stamp(archive_file_name);
    author.loading = true;
    author.loading_what = "loading data.dat";
    load_progress = initial_load_progress;
    load_loading_picture();
    load_pass(timeline);
    author.loading = false;
    author.loaded_types = types_in_timeline();
    engine_keep_start_state();
    author_seek(author.time);
    return true;
}
