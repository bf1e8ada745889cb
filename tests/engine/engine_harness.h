// What the engine tests share: a production loaded as the capture loads it, frames after an
// advance, and a folder made current for the time of a test.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/capture.h"
#include "app/engine.h"
#include "platform/offscreen.h"
#include "tests/support/flare_sprite_file.h"
#include "tests/support/object_production.h"
#include "timeline/script.h"

namespace engine_test {

// The production in the working folder, loaded afresh: everything reset, the script read, the
// load pass run, with the capture's random seed.
inline void load_production() {
    engine_reset();
    read_script_file(timeline, script_file_name);
    engine_load(capture_random_seed);
}

// The frame at music time `t` after an advance made in `mode`, read back.
inline std::vector<uint8_t> frame_after_advance(uint32_t t, FrameMode mode) {
    load_production();
    uint32_t ended = 0;
    EXPECT_TRUE(engine_advance_to(t, &ended, mode)) << "the production ended at " << ended;
    EXPECT_TRUE(engine_play_frame_at(t));
    return offscreen_read_rgb();
}

// Layer picture 1, small models and the flare sprite: every effect type has what it loads, and a
// load stays quick.
inline std::vector<PackEntry> small_effect_entries() {
    std::vector<PackEntry> entries = object_files::layer_one();
    for (PackEntry& model : object_files::object_models(200, 400))
        entries.push_back(std::move(model));
    entries.push_back({"data\\flare\\FLARE5.raw", make_flare_sprite()});
    return entries;
}

// True when `t` is the time of a frame of the 60-frames-a-second sequence.
inline bool on_showing_grid(uint32_t t) {
    uint64_t k = uint64_t(t) * capture_default_fps / 1000;
    for (uint64_t near = k; near <= k + 1; ++near) {
        if (capture_frame_time(0, capture_default_fps, near) == t)
            return true;
    }
    return false;
}

// Makes `folder` the working folder until the end of the scope.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace engine_test
