#include "timeline/playback.h"

#include <GL/gl.h>

#include "assets/read_ahead.h"
#include "effects/flare_sprite.h"
#include "effects/flarefx.h"
#include "effects/object.h"
#include "effects/textwriter.h"
#include "platform/window.h"
#include "timeline/music.h"
#include "timeline/script.h"
#include "timeline/shell.h"

FxEntry* current_entry = nullptr;
bool reenter_current = true;

// The pass under way: the entries it goes over and the next one to look at.
struct LoadPassState {
    FxEntry* entries = nullptr;
    FxEntry* next = nullptr;
};

static LoadPassState load_pass_state;

// The next entry whose type no earlier entry has (two entries share a draw handler exactly when
// they are of the same type), or null at the end of the list. For the pass (which loads) and for
// its announcement (which only looks).
template <typename Entry>
static Entry* next_type_to_load(Entry* entries, Entry* from) {
    for (Entry* entry = from; is_live_entry(entries, entry); ++entry) {
        bool loaded = false;
        for (Entry* earlier = entries; earlier != entry && !loaded; ++earlier)
            loaded = earlier->draw == entry->draw;
        if (!loaded)
            return entry;
    }
    return nullptr;
}

// What an effect type's load reads from the archive, in the order it reads it. The types not
// named here read nothing from it.
static void announce_reads_of(const FxEntry* entries, PlainHandler load) {
    if (load == object_load)
        object_announce_reads(entries);
    else if (load == flarefx_load)
        announce_flare_sprite_read();
    else if (load == textwriter_load) {
        announce_flare_sprite_read();
        textwriter_announce_work();
    }
}

void load_pass_announce_reads(const FxEntry* entries) {
    for (const FxEntry* entry = next_type_to_load(entries, entries); entry;
         entry = next_type_to_load(entries, entry + 1))
        announce_reads_of(entries, entry->load);
}

void load_pass_begin(FxEntry* entries) {
    loading_entries = entries;
    load_pass_state = LoadPassState{entries, entries};
    if (!read_ahead_running()) {
        load_pass_announce_reads(entries);
        read_ahead_start();
    }
}

const FxEntry* load_pass_step() {
    LoadPassState& pass = load_pass_state;
    FxEntry* entry = pass.entries ? next_type_to_load(pass.entries, pass.next) : nullptr;
    if (!entry) {
        if (pass.entries) {
            loading_entries = nullptr;
            forget_kept_flare_sprite();
            read_ahead_end();
        }
        pass = LoadPassState{};
        return nullptr;
    }
    pass.next = entry + 1;
    entry->load();
    load_progress += 0.05f;
    pump_one_message();
    return entry;
}

void load_pass(FxEntry* entries) {
    load_pass_begin(entries);
    while (load_pass_step()) {
    }
}

static void run_entry(FxEntry* entry, uint32_t music_time, uint32_t local_time, bool drawing) {
    entry->run_commands(music_time, entry->commands);
    entry->step(local_time);
    if (drawing)
        entry->draw(local_time);
}

// The end of a frame: a drawn one is presented.
static void present(bool drawing) {
    if (drawing)
        swap_frame();
}

void run_frame(uint32_t music_time, FrameMode mode) {
    bool drawing = mode == FrameMode::draw;
    if (music_time > music_end_time) {
        music_halt(music_stream);
        quit_requested = true;
    }

    // Advance one slot at most per frame, whatever the next entry's own span. Once the end of
    // the list is reached, current_entry stays there.
    if (is_live_entry(timeline, current_entry) && music_time >= current_entry->end) {
        ++current_entry;
        scene_angles[0] = scene_angles[1] = scene_angles[2] = 0;
        if (!is_live_entry(timeline, current_entry)) {
            quit_requested = true;
            present(drawing);
            return;
        }
        if (drawing)
            current_entry->enter();
    }
    if (!is_live_entry(timeline, current_entry) || quit_requested) {
        quit_requested = true;
        present(drawing);
        return;
    }
    current_entry_draw = current_entry->draw;

    if (drawing) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (reenter_current) {
        if (drawing)
            current_entry->enter();
        reenter_current = false;
    }
    uint32_t local_time = music_time - current_entry->start;
    run_entry(current_entry, music_time, local_time, drawing);
    current_step = current_entry->step;
    current_draw = current_entry->draw;
    current_local_time = local_time;

    // Later entries whose span holds the music time draw over the frame, in slot order. Their
    // enter changes the GL state, so the current entry enters again next frame.
    for (FxEntry* later = current_entry + 1; is_live_entry(timeline, later); ++later) {
        if (later->start < music_time && music_time <= later->end) {
            if (drawing)
                later->enter();
            run_entry(later, music_time, music_time - later->start, drawing);
            reenter_current = true;
        }
    }
    present(drawing);
}

void play_frame() {
    run_frame(music_read_time(music_stream), FrameMode::draw);
}

void playback_reset() {
    current_entry = nullptr;
    reenter_current = true;
    stage_reset();
}

void timeline_reset() {
    script_reset(timeline);
    playback_reset();
}
