// The offscreen capture's frame rate: the whole production (the one the build writes, or the
// folder in SARVENITH_BENCH_PRODUCTION) rendered at 60 frames a second to PNG files, and the
// three costs of one frame on their own: drawing it, reading it back, and encoding the PNG. And
// the stepped advance that takes --frame to its music time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/capture.h"
#include "app/engine.h"
#include "platform/offscreen.h"
#include "platform/png_file.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace fs = std::filesystem;

namespace {

std::string production_dir() {
    const char* dir = getenv("SARVENITH_BENCH_PRODUCTION");
    return dir && *dir ? dir : SARVENITH_PRODUCTION_DIR;
}

fs::path scratch_dir() {
    fs::path dir =
        fs::temp_directory_path() / ("sarvenith_capture_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

void reset_playback() {
    timeline_reset();
    shell_reset();
}

// Frames per second of a whole capture, PNG files included: the figure a user waits on.
void BM_CaptureWholeProduction(benchmark::State& state) {
    fs::path out = scratch_dir();
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    uint64_t frames = 0;
    for (auto _ : state) {
        reset_playback();
        CaptureOptions options;
        options.frames_dir = out.string();
        options.quiet = true;
        if (run_capture(options) != 0)
            state.SkipWithError("capture failed");
        for (const auto& item : fs::directory_iterator(out)) {
            ++frames;
            fs::remove(item.path());
        }
    }
    fs::current_path(previous);
    fs::remove_all(out);
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureWholeProduction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The steps from music time 0 to the time given, the one part of --frame that grows with the time
// asked for (the load before it is not timed); the goal is under 50 ms to any time.
void BM_SteppedAdvance(benchmark::State& state) {
    offscreen_open();
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    for (auto _ : state) {
        state.PauseTiming();
        engine_reset();
        read_script_file(timeline, script_file_name);
        engine_load(capture_random_seed);
        state.ResumeTiming();
        uint32_t ended = 0;
        if (!engine_advance_to(uint32_t(state.range(0)), &ended))
            state.SkipWithError("the production ended first");
    }
    engine_reset();
    fs::current_path(previous);
    offscreen_close();
}
BENCHMARK(BM_SteppedAdvance)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(208000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadBackFrame(benchmark::State& state) {
    offscreen_open();
    for (auto _ : state)
        benchmark::DoNotOptimize(offscreen_read_rgb());
    offscreen_close();
}
BENCHMARK(BM_ReadBackFrame)->Unit(benchmark::kMillisecond);

void BM_EncodeFramePng(benchmark::State& state) {
    offscreen_open();
    std::vector<uint8_t> rgb = offscreen_read_rgb();
    offscreen_close();
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t((i * 7) ^ (i >> 9));  // not flat
    fs::path file = scratch_dir() / "frame.png";
    for (auto _ : state)
        png_write_rgb(file.string(), rgb.data(), offscreen_width, offscreen_height);
    fs::remove_all(file.parent_path());
}
BENCHMARK(BM_EncodeFramePng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
