#include "app/check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/check_models.h"
#include "app/check_script.h"
#include "app/check_text.h"
#include "archive/diagnose.h"
#include "archive/extract.h"
#include "assets/images.h"
#include "platform/sound.h"
#include "timeline/registry.h"
#include "timeline/script.h"

static const char* const loading_picture_name = "data\\load\\loading.jpg";
static const char* const flare_sprite_name = "data\\flare\\FLARE5.raw";
static constexpr uint32_t flare_sprite_size = 64 * 64 * 3;
static constexpr int layer_picture_count = 15;  // the Object effect loads layers 1 to 15

static int problem_count = 0;
// False when the archive as a whole cannot be read: its entries are then not looked at one by
// one, since each would fail the same way.
static bool archive_readable = true;

// A note names something the script does that may be meant, or not: it does not count as a
// problem.
static void note(const std::string& text) {
    printf("note: %s\n", text.c_str());
}

// One line per finding: "ok: ..." or "wrong: ...", so authors can grep for what to fix.
static void report(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void report(bool ok, const char* format, ...) {
    if (!ok)
        problem_count++;
    fputs(ok ? "ok: " : "wrong: ", stdout);
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    fputc('\n', stdout);
}

static void check_script(ScriptStatus status, int entries) {
    std::string problem = script_problem(script_file_name, status, entries);
    if (!problem.empty()) {
        report(false, "script %s: %s", script_file_name, problem.c_str());
    } else {
        report(true, "script %s: %d entr%s", script_file_name, entries, entries == 1 ? "y" : "ies");
    }
}

// The statements the reader dropped or read oddly, each with its line.
static void check_script_lines(const std::vector<ScriptRecord>& records) {
    for (const ScriptFinding& finding : script_findings(records, timeline)) {
        if (finding.problem)
            report(false, "%s", finding.text.c_str());
        else
            note(finding.text);
    }
}

// Why an entry that could not be extracted failed: the entry (missing, damaged) or the archive.
static std::string unextracted(const char* entry_name) {
    ExtractDiagnosis why = diagnose_extract(entry_name, archive_file_name);
    if (why.problem == ExtractProblem::none)
        return std::string("cannot be extracted from ") + archive_file_name;
    return why.text;
}

static void check_music() {
    if (!music_name[0]) {
        report(false, "music: the script names none, the production plays silent");
        return;
    }
    if (!archive_readable)
        return;
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (!archive_extract(&bytes, &size, music_name, archive_file_name, "")) {
        report(false, "music \"%s\": %s", music_name, unextracted(music_name).c_str());
        return;
    }
    SoundInfo info;
    if (sound_probe_memory(bytes, size, &info)) {
        report(true, "music \"%s\": found, %s, %u ms", music_name, info.format, info.duration_ms);
    } else {
        report(false, "music \"%s\": found, but not music that can be decoded", music_name);
    }
    free(bytes);
}

static const char* channels_name(uint32_t bytes_per_pixel) {
    return bytes_per_pixel == 1 ? "grey" : "colour";
}

static void check_picture(const char* entry_name, PictureLayout expected) {
    if (!archive_readable)
        return;
    PictureReport found = inspect_archive_image(entry_name, expected);
    const PictureLayout& got = found.found;
    switch (found.status) {
        case PictureStatus::ok:
            report(true, "picture \"%s\": %u x %u %s", entry_name, got.width, got.height,
                   channels_name(got.bytes_per_pixel));
            break;
        case PictureStatus::missing:
            report(false, "picture \"%s\": %s", entry_name, unextracted(entry_name).c_str());
            break;
        case PictureStatus::undecodable:
            report(false, "picture \"%s\": not a JPEG that can be decoded", entry_name);
            break;
        case PictureStatus::damaged:
            report(false, "picture \"%s\": damaged JPEG data (decodes with gaps)", entry_name);
            break;
        case PictureStatus::wrong_layout:
            report(false, "picture \"%s\": %u x %u %s, expected %u x %u %s", entry_name, got.width,
                   got.height, channels_name(got.bytes_per_pixel), expected.width, expected.height,
                   channels_name(expected.bytes_per_pixel));
            break;
    }
}

static void check_layer_pictures() {
    char name[64];
    for (int n = 1; n <= layer_picture_count; ++n) {
        snprintf(name, sizeof name, "data\\layers\\MSK_layer_%d.jpg", n);
        check_picture(name, PictureLayout{512, 512, 1});
        snprintf(name, sizeof name, "data\\layers\\FG_layer_%d.jpg", n);
        check_picture(name, PictureLayout{512, 512, 3});
        snprintf(name, sizeof name, "data\\layers\\BG_layer_%d.jpg", n);
        check_picture(name, PictureLayout{512, 512, 3});
    }
}

static void check_flare_sprite() {
    if (!archive_readable)
        return;
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (!archive_extract(&bytes, &size, flare_sprite_name, archive_file_name, "")) {
        report(false, "sprite \"%s\": %s", flare_sprite_name,
               unextracted(flare_sprite_name).c_str());
        return;
    }
    free(bytes);
    report(size == flare_sprite_size, "sprite \"%s\": %u bytes%s", flare_sprite_name, size,
           size == flare_sprite_size ? "" : ", expected 12288 (64 x 64 RGB)");
}

static bool timeline_has(const char* type_name) {
    for (int slot = 0; slot < timeline_slots && timeline[slot].render; ++slot) {
        if (strcmp(timeline[slot].name, type_name) == 0)
            return true;
    }
    return false;
}

static void check_archive() {
    ExtractDiagnosis archive = diagnose_archive(archive_file_name);
    archive_readable = archive.problem == ExtractProblem::none;
    if (!archive_readable)
        report(false, "archive: %s; no entry of it can be checked", archive.text.c_str());
}

int check_production() {
    problem_count = 0;
    script_reset(timeline);
    std::vector<ScriptRecord> records;
    script_record_events(&records);
    ScriptStatus status = read_script_file(timeline, script_file_name);
    script_record_events(nullptr);
    check_script(status, entry_count);
    check_script_lines(records);
    check_archive();
    check_music();
    check_picture(loading_picture_name, PictureLayout{512, 512, 1});
    if (timeline_has("Object"))
        check_layer_pictures();
    if (timeline_has("Object") && archive_readable)
        problem_count += check_object_models();
    if (timeline_has("FlareFX") || timeline_has("TextWriter"))
        check_flare_sprite();
    if (timeline_has("TextWriter"))
        check_text_words(report);
    // Nothing of a production depends on the frame scale, so it is neither right nor wrong here;
    // authors are told where it comes in, in a line of its own kind.
    printf(
        "scale: the show is drawn at 640 x 480, or sharp at 2 to 4 times that: a window or "
        "--scaled full screen takes the largest that fits, --capture, --video and --frame take "
        "--scale N\n");
    if (problem_count) {
        printf("check: %d problem%s\n", problem_count, problem_count == 1 ? "" : "s");
    } else {
        printf("check: nothing wrong\n");
    }
    return problem_count ? 1 : 0;
}
