// The author mode's waits, over the default production (or the folder in
// SARVENITH_BENCH_PRODUCTION), offscreen: a seek to a random time with its frame drawn (100 of
// them, worst and median), the script read again and brought in, and the archive loaded again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

// Wall and processor time (every thread of the process: Mesa draws on threads of its own). On a
// machine shared with other work the wall time waits for the processor; the processor time does
// not.
struct Cost {
    double wall_ms, cpu_ms;
};

double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Stopwatch {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = process_cpu_ms();
    Cost cost() const {
        return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall)
                    .count(),
                process_cpu_ms() - cpu};
    }
};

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

void report(benchmark::State& state, const std::vector<Cost>& costs) {
    std::vector<double> wall, cpu;
    for (const Cost& cost : costs) {
        wall.push_back(cost.wall_ms);
        cpu.push_back(cost.cpu_ms);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["worst_ms"] = wall.back();
    state.counters["median_ms"] = wall[wall.size() / 2];
    state.counters["worst_cpu_ms"] = cpu.back();
    state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
}

// From anywhere in the show to a random time: the rewind, the stepped advance and the frame.
void BM_SeekAndDraw(benchmark::State& state) {
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    if (!load_production()) {
        state.SkipWithError("the production does not load");
        return;
    }
    std::vector<Cost> costs;
    for (auto _ : state) {
        for (uint32_t t : seek_times()) {
            Stopwatch watch;
            author_seek(t);
            engine_play_frame_at(author.time);
            offscreen_read_rgb();  // the frame is drawn once it can be read
            costs.push_back(watch.cost());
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
    std::vector<Cost> costs;
    for (auto _ : state) {
        Stopwatch watch;
        std::string result;
        if (!reload_script(&result))
            state.SkipWithError(result.c_str());
        engine_play_frame_at(author.time);
        offscreen_read_rgb();
        costs.push_back(watch.cost());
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
    std::vector<Cost> costs;
    for (auto _ : state) {
        Stopwatch watch;
        std::string result;
        if (!reload_archive(&result))
            state.SkipWithError(result.c_str());
        engine_play_frame_at(author.time);
        offscreen_read_rgb();
        costs.push_back(watch.cost());
    }
    report(state, costs);
    fs::current_path(previous);
}
BENCHMARK(BM_ArchiveReload)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
