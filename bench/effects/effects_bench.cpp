// Cost of one frame of the heavier effects in the offscreen context (llvmpipe): FlareFX's 2500
// sprites, and RTT warping the frame of the entry under it (a fade, FlareFX, Object). Each figure
// is one whole frame, finished (glFinish), as play_frame would draw it; the median of the
// repetitions is the one to hold against the 16.7 ms of a 60 Hz frame.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdint>

#include "archive/extract.h"
#include "effects/fades.h"
#include "effects/flarefx.h"
#include "effects/object.h"
#include "effects/rtt.h"
#include "platform/offscreen.h"
#include "tests/support/object_production.h"
#include "timeline/playback.h"

namespace {

// Local times of successive frames at 60 Hz over the first 20 seconds of an entry, pulses
// included.
uint32_t frame_time(uint64_t frame) {
    return uint32_t(frame * 1000 / 60 % 20000);
}

// No data.dat here: the sprite texture is black, which costs the same to draw.
void load_effects() {
    archive_set_log_path(nullptr);
    offscreen_open();
    flarefx = FlareFxState{};
    flarefx_load();
    rtt_load();
    playback_reset();
}

void clear_frame() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void BM_FlareFxFrame(benchmark::State& state) {
    load_effects();
    flarefx.drift = false;  // the whole figure in view
    flarefx_enter();
    uint64_t frame = 0;
    for (auto _ : state) {
        clear_frame();
        flarefx_render(frame_time(frame++));
        glFinish();
    }
    state.counters["sprites"] = flarefx.sprites_drawn;
    offscreen_close();
}
BENCHMARK(BM_FlareFxFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// RTT overlapping an entry: the entry draws its frame, then RTT draws it again into its corner
// and warps it. `step` and `draw` are the current entry's.
void rtt_frame(benchmark::State& state, void (*enter)(), FrameHandler step, FrameHandler draw,
               bool load = true) {
    if (load)
        load_effects();
    flarefx.drift = false;
    uint64_t frame = 0;
    for (auto _ : state) {
        uint32_t t = frame_time(frame++);
        clear_frame();
        enter();
        step(t);
        draw(t);
        current_step = step;
        current_draw = draw;
        current_local_time = t;
        rtt_render(t);
        glFinish();
    }
    offscreen_close();
}

void BM_RttOverFadeFrame(benchmark::State& state) {
    rtt_frame(state, empty_handler, empty_handler, fade_from_white_draw);
}
BENCHMARK(BM_RttOverFadeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_RttOverFlareFxFrame(benchmark::State& state) {
    rtt_frame(state, flarefx_enter, flarefx_step, flarefx_draw);
}
BENCHMARK(BM_RttOverFlareFxFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// RTT over the Object effect's lit cube between the layers of picture 1, from a production of the
// tests' own.
void BM_RttOverObjectFrame(benchmark::State& state) {
    load_effects();
    std::vector<PackEntry> entries = object_files::layer_one();
    for (PackEntry& model : object_files::object_models(1000, 12000))
        entries.push_back(std::move(model));
    ProductionDir production("rtt_object_bench", true);
    production.write_archive(entries);
    object_load();
    object_state.model_index = 2;
    rtt_frame(state, object_enter, object_step, object_draw, false);
}
BENCHMARK(BM_RttOverObjectFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
