#include "app/check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/check_models.h"
#include "app/check_text.h"
#include "archive/extract.h"
#include "assets/images.h"
#include "platform/sound.h"
#include "timeline/registry.h"
#include "timeline/script.h"

static const char* const script_file_name = "conf.dat";
static const char* const loading_picture_name = "data\\load\\loading.jpg";
static const char* const flare_sprite_name = "data\\flare\\FLARE5.raw";
static constexpr uint32_t flare_sprite_size = 64 * 64 * 3;
static constexpr int layer_picture_count = 15;  // the Object effect loads layers 1 to 15

static int problem_count = 0;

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
    FILE* file = fopen(script_file_name, "rb");
    if (!file) {
        report(false, "script %s: missing", script_file_name);
        return;
    }
    fclose(file);
    if (status == ScriptStatus::rejected) {
        report(false, "script %s: does not start with INI_01, nothing is played", script_file_name);
    } else if (status == ScriptStatus::incomplete) {
        report(false, "script %s: ends before END_01; %d entr%s", script_file_name, entries,
               entries == 1 ? "y" : "ies");
    } else {
        report(true, "script %s: %d entr%s", script_file_name, entries, entries == 1 ? "y" : "ies");
    }
}

static void check_music() {
    if (!music_name[0]) {
        report(false, "music: the script names none, the production plays silent");
        return;
    }
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (!archive_extract(&bytes, &size, music_name, archive_file_name, "")) {
        report(false, "music \"%s\": missing from %s", music_name, archive_file_name);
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
    PictureReport found = inspect_archive_image(entry_name, expected);
    const PictureLayout& got = found.found;
    switch (found.status) {
        case PictureStatus::ok:
            report(true, "picture \"%s\": %u x %u %s", entry_name, got.width, got.height,
                   channels_name(got.bytes_per_pixel));
            break;
        case PictureStatus::missing:
            report(false, "picture \"%s\": missing from %s", entry_name, archive_file_name);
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
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    if (!archive_extract(&bytes, &size, flare_sprite_name, archive_file_name, "")) {
        report(false, "sprite \"%s\": missing from %s", flare_sprite_name, archive_file_name);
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

int check_production() {
    problem_count = 0;
    script_reset(timeline);
    ScriptStatus status = read_script_file(timeline, script_file_name);
    check_script(status, entry_count);
    if (FILE* archive = fopen(archive_file_name, "rb")) {
        fclose(archive);
    } else {
        report(false, "archive %s: missing", archive_file_name);
    }
    check_music();
    check_picture(loading_picture_name, PictureLayout{512, 512, 1});
    if (timeline_has("Object"))
        check_layer_pictures();
    if (timeline_has("Object"))
        problem_count += check_object_models();
    if (timeline_has("FlareFX") || timeline_has("TextWriter"))
        check_flare_sprite();
    if (timeline_has("TextWriter"))
        check_text_words(report);
    if (problem_count) {
        printf("check: %d problem%s\n", problem_count, problem_count == 1 ? "" : "s");
    } else {
        printf("check: nothing wrong\n");
    }
    return problem_count ? 1 : 0;
}
