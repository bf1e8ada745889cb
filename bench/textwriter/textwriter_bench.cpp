// One frame of TextWriter in a word's window, drawn into the offscreen context: the longest word
// as its window opens (the largest squares), half way and as it closes. The frame is finished
// (glFinish) but not read back.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>

#include "archive/extract.h"
#include "effects/textwriter.h"
#include "platform/offscreen.h"
#include "tests/support/flare_sprite_file.h"
#include "tests/support/production_files.h"

namespace {

bool load_text_writer() {
    if (!offscreen_open())
        return false;
    archive_set_log_path(nullptr);
    ProductionDir dir("textwriter_bench", true);
    dir.write_archive({{"data\\flare\\FLARE5.raw", make_round_flare_sprite(1.0)}});
    textwriter_load();
    return true;
}

// The argument is the local time; word 3, "electronic", is open from 32500 to 33500.
void BM_TextWriterFrame(benchmark::State& state) {
    if (!load_text_writer()) {
        state.SkipWithError("no offscreen context");
        return;
    }
    auto local_time = uint32_t(state.range(0));
    uint32_t remaining = 0;
    int word = text_word_at(local_time, &remaining);
    for (auto _ : state) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        textwriter_enter();
        textwriter_draw(local_time);
        glFinish();
    }
    state.counters["sprites"] = word >= 0 ? text_word_cloud(word).count : 0;
    state.counters["rem"] = remaining;
    offscreen_close();
}
BENCHMARK(BM_TextWriterFrame)
    ->Arg(32501)
    ->Arg(33000)
    ->Arg(33499)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
