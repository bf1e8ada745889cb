// The author mode's waits, over the default production (or the folder in
// SARVENITH_BENCH_PRODUCTION), offscreen: a seek to a random time with its frame drawn (100 of
// them, worst and median), the script read again and brought in, and the archive loaded again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/author_state.h"
#include "app/capture.h"
#include "app/engine.h"
#include "platform/offscreen.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace fs = std::filesystem;

namespace {

constexpr int seek_count = 100;
constexpr uint32_t seek_seed = 20261215;

std::string production_dir() {
    const char* dir = getenv("SARVENITH_BENCH_PRODUCTION");
    return dir && *dir ? dir : SARVENITH_PRODUCTION_DIR;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The production loaded as the author mode loads it, in a fresh offscreen context.
bool load_production() {
    engine_reset();
    timeline_reset();
    shell_reset();
    if (!offscreen_open())
        return false;
    ScriptStatus status = read_script_file(timeline, script_file_name);
    if (status != ScriptStatus::ok)
        return false;
    engine_load(capture_random_seed);
    music_use_virtual_clock(false);
    author = AuthorState{};
    author.loaded_types = types_in_timeline();
    return true;
}

// Random times over the whole show, the same at every run.
std::vector<uint32_t> seek_times() {
    std::vector<uint32_t> times;
    uint32_t x = seek_seed;
    for (int i = 0; i < seek_count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        times.push_back(x % music_end_time);
    }
    return times;
}

void report(benchmark::State& state, std::vector<double> costs) {
    std::sort(costs.begin(), costs.end());
    state.counters["worst_ms"] = costs.back();
    state.counters["median_ms"] = costs[costs.size() / 2];
}

// From anywhere in the show to a random time: the rewind, the stepped advance and the frame.
void BM_SeekAndDraw(benchmark::State& state) {
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    if (!load_production()) {
        state.SkipWithError("the production does not load");
        return;
    }
    std::vector<double> costs;
    for (auto _ : state) {
        for (uint32_t t : seek_times()) {
            auto start = std::chrono::steady_clock::now();
            author_seek(t);
            engine_play_frame_at(author.time);
            offscreen_read_rgb();  // the frame is drawn once it can be read
            costs.push_back(ms_since(start));
        }
    }
    report(state, costs);
    fs::current_path(previous);
}
BENCHMARK(BM_SeekAndDraw)->Iterations(1)->Unit(benchmark::kMillisecond);

// The script read again and brought in at 100 s: read, checked, compared, put in place, the show
// stepped back to where it stood, and its frame drawn.
void BM_ScriptReload(benchmark::State& state) {
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    if (!load_production()) {
        state.SkipWithError("the production does not load");
        return;
    }
    author_seek(100000);
    std::vector<double> costs;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string result;
        if (!reload_script(&result))
            state.SkipWithError(result.c_str());
        engine_play_frame_at(author.time);
        offscreen_read_rgb();
        costs.push_back(ms_since(start));
    }
    report(state, costs);
    fs::current_path(previous);
}
BENCHMARK(BM_ScriptReload)->Iterations(20)->Unit(benchmark::kMillisecond);

// The archive loaded again at 100 s: every effect unloaded, the load pass, the seek and the frame.
void BM_ArchiveReload(benchmark::State& state) {
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    if (!load_production()) {
        state.SkipWithError("the production does not load");
        return;
    }
    author_seek(100000);
    std::vector<double> costs;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string result;
        if (!reload_archive(&result))
            state.SkipWithError(result.c_str());
        engine_play_frame_at(author.time);
        offscreen_read_rgb();
        costs.push_back(ms_since(start));
    }
    report(state, costs);
    fs::current_path(previous);
}
BENCHMARK(BM_ArchiveReload)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
