#include "app/engine.h"

#include "app/capture.h"
#include "app/loading.h"
#include "archive/extract.h"
#include "effects/random.h"
#include "timeline/music.h"
#include "timeline/shell.h"

void engine_load(uint32_t random_seed) {
    music_use_virtual_clock(true);
    music_set_virtual_time(0);
    effect_random_seed(random_seed);
    load_loading_picture();
    load_pass(timeline);
    current_entry = &timeline[0];
    playback_started = true;
}

static bool run_frame_at(uint32_t ms, FrameMode mode) {
    music_set_virtual_time(ms);
    run_frame(ms, mode);
    return !quit_requested;
}

bool engine_advance_to(uint32_t ms, uint32_t* ended, FrameMode mode) {
    for (uint64_t k = 0;; ++k) {
        uint32_t t = capture_frame_time(0, capture_default_fps, k);
        if (t >= ms)
            break;
        if (!run_frame_at(t, mode)) {
            *ended = t;
            return false;
        }
    }
    // A stepped advance made none of the entries' GL settings; entering the current entry again
    // is what every frame with an entry over it does anyway.
    if (mode == FrameMode::step_only)
        reenter_current = true;
    return true;
}

bool engine_play_frame_at(uint32_t ms) {
    return run_frame_at(ms, FrameMode::draw);
}

void engine_reset() {
    for (const FxType& type : effect_registry)
        type.unload();
    unload_loading_picture();
    timeline_reset();
    shell_reset();
    music_reset();
    effect_random_seed(0);
    archive_reset();
}
