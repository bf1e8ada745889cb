#include "app/check.h"

#include <fcntl.h>
#include <unistd.h>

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
#include "archive/walk.h"
#include "assets/images.h"
#include "effects/object_models.h"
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
    if (size == 0) {
        report(false, "music \"%s\": empty entry (0 bytes)", music_name);
    } else if (sound_probe_memory(bytes, size, &info)) {
        // The player's own rule says what it can play.
        const char* unplayable = sound_unplayable_reason(info);
        report(!unplayable, "music \"%s\": found, %s, %u channel%s, %u ms%s%s", music_name,
               info.format, info.channels, info.channels == 1 ? "" : "s", info.duration_ms,
               unplayable ? "; the player plays it silent: " : "", unplayable ? unplayable : "");
    } else {
        report(false, "music \"%s\": found, but not music that can be decoded", music_name);
    }
    free(bytes);
}

static const char* colours_name(JpegColours colours) {
    switch (colours) {
        case JpegColours::grey:
            return "grey";
        case JpegColours::colour:
            return "colour";
        case JpegColours::cmyk:
            return "CMYK";
    }
    return "colour";
}

// What the loader does to a picture that is not stored as its texture takes it: said as a note,
// since the picture is drawn (converted, scaled), but perhaps not as its author saw it.
static std::string adaptations(const PictureReport& found, PictureLayout expected) {
    std::string text;
    if (found.converted) {
        text += expected.bytes_per_pixel == 1       ? ", drawn as grey (luminance)"
                : found.stored == JpegColours::grey ? ", drawn as colour (the grey level copied)"
                                                    : ", converted to colour";
    }
    if (found.scaled) {
        text += ", scaled to " + std::to_string(expected.width) + " x " +
                std::to_string(expected.height);
    }
    return text;
}

// Missing pictures and models that the script never selects: one note, not a line each.
static int unselected_missing_pictures = 0;
static int unselected_missing_models = 0;

// True when the entry is simply not in an archive that reads whole: not damage.
static bool missing_from_whole_archive(const char* entry_name) {
    return diagnose_extract(entry_name, archive_file_name).problem == ExtractProblem::entry_missing;
}

static void check_picture(const char* entry_name, PictureLayout expected, bool selectable = true) {
    if (!archive_readable)
        return;
    PictureReport found = inspect_archive_image(entry_name, expected);
    if (!selectable && found.status == PictureStatus::missing &&
        missing_from_whole_archive(entry_name)) {
        unselected_missing_pictures++;
        return;
    }
    const PictureLayout& got = found.found;
    char what[96];
    snprintf(what, sizeof what, "picture \"%s\": %u x %u %s", entry_name, got.width, got.height,
             colours_name(found.stored));
    std::string changes = adaptations(found, expected);
    switch (found.status) {
        case PictureStatus::ok:
            if (changes.empty())
                report(true, "%s", what);
            else
                note(what + changes);
            break;
        case PictureStatus::missing:
            report(false, "picture \"%s\": %s", entry_name, unextracted(entry_name).c_str());
            break;
        case PictureStatus::empty:
            report(false, "picture \"%s\": empty entry (0 bytes)", entry_name);
            break;
        case PictureStatus::undecodable:
            report(false, "picture \"%s\": not a JPEG that can be decoded", entry_name);
            break;
        case PictureStatus::damaged:
            report(false, "picture \"%s\": damaged JPEG data (decodes with gaps)%s", entry_name,
                   changes.c_str());
            break;
    }
}

static void check_layer_pictures(const ObjectSelection& selection) {
    char name[64];
    for (int n = 1; n <= layer_picture_count; ++n) {
        bool selectable = selection.layer_sets[n];
        snprintf(name, sizeof name, "data\\layers\\MSK_layer_%d.jpg", n);
        check_picture(name, PictureLayout{512, 512, 1}, selectable);
        snprintf(name, sizeof name, "data\\layers\\FG_layer_%d.jpg", n);
        check_picture(name, PictureLayout{512, 512, 3}, selectable);
        snprintf(name, sizeof name, "data\\layers\\BG_layer_%d.jpg", n);
        check_picture(name, PictureLayout{512, 512, 3}, selectable);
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
    report(size == flare_sprite_size, "sprite \"%s\": %s%u bytes%s", flare_sprite_name,
           size == 0 ? "empty entry, " : "", size,
           size == flare_sprite_size ? "" : ", expected 12288 (64 x 64 RGB)");
}

static bool timeline_has(const char* type_name) {
    for (int slot = 0; slot < timeline_slots && timeline[slot].draw; ++slot) {
        if (strcmp(timeline[slot].name, type_name) == 0)
            return true;
    }
    return false;
}

// An entry name as a line can show it: control bytes become '?'.
static std::string printable(const char* name) {
    std::string text = name;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

// The walk over every header of the archive: what it met that is damaged.
struct HeaderWalk {
    uint32_t entries = 0;
    std::vector<std::string> damaged_headers;
};

static bool note_damaged_header(void* user, const ArchiveInfo&, const ArchiveEntry& entry,
                                const unsigned char*, ArchiveEntryStatus, const char*) {
    auto* walk = static_cast<HeaderWalk*>(user);
    walk->entries++;
    if (!entry.header_crc_ok)
        walk->damaged_headers.push_back(printable(entry.name));
    return true;
}

// The archive as a whole: it must be there and be a RAR archive, and its headers must read to its
// end, each passing its CRC. Damage is named here once, so that the entries it hides are not
// taken for entries the archive lacks.
static void check_archive() {
    ExtractDiagnosis archive = diagnose_archive(archive_file_name);
    archive_readable = archive.problem == ExtractProblem::none;
    if (!archive_readable) {
        report(false, "archive: %s; no entry of it can be checked", archive.text.c_str());
        return;
    }
    HeaderWalk walk;
    ArchiveWalkResult result =
        archive_walk(archive_file_name, "", false, note_damaged_header, &walk);
    for (const std::string& name : walk.damaged_headers) {
        report(false, "archive: entry \"%s\" of %s is damaged (its header CRC fails)", name.c_str(),
               archive_file_name);
    }
    if (result != ArchiveWalkResult::complete) {
        report(false,
               "archive: %s is damaged after its first %u entr%s (%s); what comes after cannot be "
               "read",
               archive_file_name, walk.entries, walk.entries == 1 ? "y" : "ies",
               archive_walk_result_name(result));
    }
}

// The loaders the check reads with tell the player's user on stderr about what they meet; the
// check says it in its own lines on stdout, so theirs are held back while it runs.
class StderrHeldBack {
public:
    StderrHeldBack() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~StderrHeldBack() {
        fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    StderrHeldBack(const StderrHeldBack&) = delete;
    StderrHeldBack& operator=(const StderrHeldBack&) = delete;

private:
    int saved_ = -1;
};

int check_production() {
    StderrHeldBack held_back;
    problem_count = 0;
    unselected_missing_pictures = 0;
    unselected_missing_models = 0;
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
    ObjectSelection selection = object_selection(timeline);
    if (timeline_has("Object"))
        check_layer_pictures(selection);
    if (timeline_has("Object") && archive_readable)
        problem_count += check_object_models(selection.models, &unselected_missing_models);
    if (unselected_missing_pictures + unselected_missing_models > 0)
        note(unselected_missing_text(unselected_missing_pictures, unselected_missing_models));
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
