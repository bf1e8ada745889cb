// The whole default production (or the folder in SARVENITH_BENCH_PRODUCTION; from music time
// SARVENITH_BENCH_FROM_MS and up to SARVENITH_BENCH_TO_MS when they are set) played offscreen at 60
// frames a second as a real-time showing draws it, nothing written: each frame drawn and finished
// (glFinish), timed on its own; SARVENITH_BENCH_LIST_OVER_MS lists the slow frames. The frames are
// grouped by section, the current entry's effect type with the types of the later entries drawing
// over it ("RTT over FlareFX"), and each section is reported as a row: its median frame time as the
// time, with the 99th percentile, the worst frame and the frame count beside it. The row "whole
// show" gives the render-only rate the capture's throughput is held against.
//
// SARVENITH_BENCH_COMPARE_DIR names a folder of reference frames (frame_NNNNNN.png, frame N at
// music time N x 1000 / 60 ms, as `--capture` writes them from 0): each frame played is then read
// back after its time is taken and compared with its reference, pixel for pixel; the frames that
// differ are listed and the program fails. The times of such a run are not for reporting.
//
// The show is played once, before the rows are reported: a frame's cost depends on the state the
// frames before it left, so a section cannot be timed apart from the show that leads to it.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/engine.h"
#include "archive/extract.h"
#include "platform/offscreen.h"
#include "platform/png_file.h"
#include "timeline/playback.h"
#include "timeline/registry.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace fs = std::filesystem;

namespace {

std::string production_dir() {
    const char* dir = getenv("SARVENITH_BENCH_PRODUCTION");
    return dir && *dir ? dir : SARVENITH_PRODUCTION_DIR;
}

// The first music millisecond timed: SARVENITH_BENCH_FROM_MS, to look at one stretch of the show
// (under perf, say); the frames before it are stepped through without drawing, as a seek does.
uint32_t first_time() {
    const char* from = getenv("SARVENITH_BENCH_FROM_MS");
    return from && *from ? uint32_t(strtoul(from, nullptr, 10)) : 0;
}

// The last music millisecond played: SARVENITH_BENCH_TO_MS, to hold the render-only rate against a
// capture of the same span (--to); the whole show when it is not set.
uint32_t last_time() {
    const char* to = getenv("SARVENITH_BENCH_TO_MS");
    return to && *to ? uint32_t(strtoul(to, nullptr, 10)) : UINT32_MAX;
}

// SARVENITH_BENCH_LIST_OVER_MS: each frame slower than this is listed on stderr with its music
// time and section, to find the frames behind a section's worst figures; 0 (unset) lists none.
double list_over_ms() {
    const char* over = getenv("SARVENITH_BENCH_LIST_OVER_MS");
    return over && *over ? strtod(over, nullptr) : 0;
}

// SARVENITH_BENCH_COMPARE_DIR: the reference frames' folder; empty when the frames are not
// compared.
std::string compare_dir() {
    const char* dir = getenv("SARVENITH_BENCH_COMPARE_DIR");
    return dir ? dir : "";
}

// Frame k read back and held against reference frame k.
struct FrameCheck {
    std::string dir;
    uint64_t compared = 0;
    uint64_t differing = 0;
};

void compare_frame(FrameCheck& check, uint64_t k, uint32_t t) {
    char name[32];
    snprintf(name, sizeof name, "/frame_%06llu.png", (unsigned long long)k);
    std::vector<uint8_t> reference;
    int width = 0, height = 0;
    bool read = png_read_rgb(check.dir + name, reference, width, height);
    ++check.compared;
    std::vector<uint8_t> drawn = offscreen_read_rgb();
    if (read && reference == drawn)
        return;
    if (++check.differing > 20)
        return;
    if (!read || reference.size() != drawn.size()) {
        fprintf(stderr, "show_bench: frame %llu at %u ms has no readable reference\n",
                (unsigned long long)k, t);
        return;
    }
    size_t bytes = 0;
    int largest = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        int apart = std::abs(int(drawn[i]) - int(reference[i]));
        bytes += apart != 0;
        largest = std::max(largest, apart);
    }
    fprintf(stderr,
            "show_bench: frame %llu at %u ms differs from its reference in %zu bytes, by "
            "up to %d\n",
            (unsigned long long)k, t, bytes, largest);
}

// The effect types drawing at music time `t` after the frame: the current entry's, then those of
// the later entries whose span holds t, in slot order.
std::string section_at(uint32_t t) {
    std::string section = current_entry->name;
    for (const FxEntry* later = current_entry + 1; is_live_entry(timeline, later); ++later) {
        if (later->start < t && t <= later->end)
            section = later->name + std::string(" over ") + section;
    }
    return section;
}

struct Show {
    std::map<std::string, std::vector<double>> section_ms;  // frame times, by section
    std::vector<double> all_ms;
    double seconds = 0;  // wall time of the frames, load excluded
    bool played = false;
    FrameCheck check;
};

Show play_show() {
    Show show;
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    archive_set_log_path(nullptr);
    if (offscreen_open() && read_script_file(timeline, script_file_name) == ScriptStatus::ok) {
        engine_load(capture_random_seed);
        uint32_t ended = 0;
        if (!engine_advance_to(first_time(), &ended))
            fprintf(stderr, "show_bench: the production ends at %u\n", ended);
        double listed_over = list_over_ms();
        show.check.dir = compare_dir();
        using clock = std::chrono::steady_clock;
        clock::time_point start = clock::now();
        for (uint64_t k = 0;; ++k) {
            uint32_t t = capture_frame_time(0, capture_default_fps, k);
            if (t < first_time())
                continue;
            if (t > last_time())
                break;
            clock::time_point before = clock::now();
            if (!engine_play_frame_at(t))
                break;
            glFinish();
            double ms = std::chrono::duration<double, std::milli>(clock::now() - before).count();
            std::string section = section_at(t);
            if (listed_over > 0 && ms > listed_over)
                fprintf(stderr, "show_bench: %.1f ms at %u ms, %s\n", ms, t, section.c_str());
            show.section_ms[section].push_back(ms);
            show.all_ms.push_back(ms);
            if (!show.check.dir.empty())
                compare_frame(show.check, k, t);
        }
        show.seconds = std::chrono::duration<double>(clock::now() - start).count();
        show.played = !show.all_ms.empty();
        engine_reset();
    }
    offscreen_close();
    fs::current_path(previous);
    return show;
}

// The value below which `share` of the sorted times lie (nearest rank).
double rank(const std::vector<double>& sorted, double share) {
    size_t index = size_t(share * double(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<size_t>(index, 1)) - 1];
}

void report_section(benchmark::State& state, std::vector<double> ms, double rate) {
    std::sort(ms.begin(), ms.end());
    double median = rank(ms, 0.5);
    for (auto _ : state)
        state.SetIterationTime(median / 1000);
    state.counters["p99_ms"] = rank(ms, 0.99);
    state.counters["worst_ms"] = ms.back();
    state.counters["frames"] = double(ms.size());
    if (rate > 0)
        state.counters["frames/s"] = rate;
}

void register_rows(const Show& show) {
    auto row = [](const std::string& name, const std::vector<double>& ms, double rate) {
        benchmark::RegisterBenchmark(
            ("Show60/" + name).c_str(),
            [ms, rate](benchmark::State& state) { report_section(state, ms, rate); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (const auto& [section, ms] : show.section_ms)
        row(section, ms, 0);
    row("whole show", show.all_ms, double(show.all_ms.size()) / show.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Show show = play_show();
    if (!show.played) {
        fprintf(stderr, "show_bench: the production in %s does not play\n",
                production_dir().c_str());
        return 1;
    }
    if (!show.check.dir.empty()) {
        fprintf(stderr, "show_bench: %llu frames compared with %s, %llu differ\n",
                (unsigned long long)show.check.compared, show.check.dir.c_str(),
                (unsigned long long)show.check.differing);
    }
    register_rows(show);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return show.check.differing == 0 ? 0 : 1;
}
