// The offscreen capture's frame rate: the whole production (the one the build writes, or the
// folder in SARVENITH_BENCH_PRODUCTION; from music time SARVENITH_BENCH_FROM_MS and up to
// SARVENITH_BENCH_TO_MS when they are set, the span show_bench plays) rendered at 60 frames a
// second to PNG files, to be held against show_bench's render-only rate of the same span. The
// writing on its own, the show's frames encoded and written by 1 to 8 writer threads, which is
// what lets the capture keep up with a faster renderer. The costs of one frame on their own:
// reading it back, and encoding the PNG. And the stepped advance that takes --frame to its music
// time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/capture_writer.h"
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

// A music time from the environment, `otherwise` when it is not set.
uint32_t time_from_environment(const char* name, uint32_t otherwise) {
    const char* value = getenv(name);
    return value && *value ? uint32_t(strtoul(value, nullptr, 10)) : otherwise;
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
        options.from = time_from_environment("SARVENITH_BENCH_FROM_MS", 0);
        uint32_t to = time_from_environment("SARVENITH_BENCH_TO_MS", UINT32_MAX);
        if (to != UINT32_MAX)
            options.to = to;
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

// Frames of the show as the capture reads them back (GL's RGBA rows), `count` of them spread
// evenly over its first 200 s.
std::vector<std::vector<uint8_t>> show_frames(int count) {
    constexpr uint32_t span_ms = 200000;
    std::vector<std::vector<uint8_t>> frames;
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    offscreen_open();
    if (read_script_file(timeline, script_file_name) == ScriptStatus::ok) {
        engine_load(capture_random_seed);
        for (int i = 0; i < count; ++i) {
            uint32_t t = uint32_t(uint64_t(span_ms) * i / count), ended = 0;
            if (!engine_seek(t, &ended) || !engine_play_frame_at(t))
                break;
            frames.emplace_back();
            offscreen_read_gl_rgba(frames.back());
        }
    }
    engine_reset();
    offscreen_close();
    fs::current_path(previous);
    return frames;
}

// The writing alone at the thread count given: the show's frames encoded to PNG files and written
// (and checked) in order into a scratch folder as the capture writes them, as fast as the writer
// threads take them. With the rendering at 200 frames a second the writing must keep up on a few
// cores.
void BM_WriteShowFrames(benchmark::State& state) {
    constexpr int distinct_frames = 40;
    constexpr uint64_t frames_per_iteration = 400;
    static const std::vector<std::vector<uint8_t>> frames = show_frames(distinct_frames);
    if (frames.empty()) {
        state.SkipWithError("the production does not play");
        return;
    }
    fs::path out = scratch_dir();
    FrameWriting writing;
    writing.encode = [](CaptureFrame& frame) {
        frame.encoded =
            png_encode_gl_rgba(frame.pixels.data(), offscreen_width, offscreen_height, frame.bytes);
    };
    writing.write = [&out](CaptureFrame& frame) {
        return frame.encoded &&
               png_write_file_in_folder(
                   out.string(), "frame_" + std::to_string(frame.index % distinct_frames) + ".png",
                   frame.bytes);
    };
    uint64_t written = 0;
    for (auto _ : state) {
        capture_writer_start(writing, int(state.range(0)));
        for (uint64_t k = 0; k < frames_per_iteration; ++k) {
            const std::vector<uint8_t>& frame = frames[k % frames.size()];
            capture_writer_push(k, [&frame](std::vector<uint8_t>& pixels) {
                pixels.assign(frame.begin(), frame.end());
            });
        }
        if (!capture_writer_finish())
            state.SkipWithError("a frame was not written");
        written += frames_per_iteration;
    }
    fs::remove_all(out);
    state.counters["frames/s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteShowFrames)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
