// Start-up of the default production (the one the build writes, or the folder in
// SARVENITH_BENCH_PRODUCTION): the time from the start to the first frame of the show, beside
// its lower bound.
//
// The start runs the player's own steps in an offscreen context instead of a window (no question
// is asked), in the player's order: the script, the read-ahead started (the archive's pictures and
// models extracted and decoded on threads of their own while the context is made), the loading
// picture, the first loading screen, the load pass of every effect type in the timeline, the music
// started from the archive (SDL's dummy audio driver when there is no sound device, so the music is
// still extracted and opened), the first frame. The music is decoded on a thread of its own,
// started with the read-ahead as the player starts it, once the read-ahead's extractions are made;
// it plays once its first part is there, so the start waits for that part at most; the rest of it
// is decoded while the show plays (after the timing, music_stop waits for it). The music can start
// once per process, so that benchmark runs one iteration. Its counters give the wall time of each
// step: the loading screen (the script, the read-ahead's start, the GL context, the loading
// picture and its first drawing, each also on its own), the load pass (and the GL thread's
// processor time in it), the music's start and the first frame. The threads that help the start
// use whatever cores the process may run on.
//
// The lower bound is the archive work no start can skip: the loading picture and every layer
// picture extracted and decoded, every model extracted and read, each once. It leaves out the GL
// context, the texture uploads, the display lists, the rest of the load pass (words, sprites),
// the music's first part and drawing a frame.
//
// Both report the bytes the archive decoder produced (decoded_MB) beside the unpacked size of the
// archive's compressed entries (archive_MB): a start that decodes each byte of the solid stream
// once shows the two equal (the music's bytes are counted once its thread has ended).
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "app/engine.h"
#include "app/loading.h"
#include "archive/extract.h"
#include "archive/walk.h"
#include "assets/images.h"
#include "assets/model3ds.h"
#include "effects/object_models.h"
#include "effects/random.h"
#include "platform/blocks.h"
#include "platform/offscreen.h"
#include "timeline/music.h"
#include "timeline/playback.h"
#include "timeline/script.h"
#include "timeline/shell.h"

namespace fs = std::filesystem;

namespace {

std::string production_dir() {
    const char* dir = getenv("SARVENITH_BENCH_PRODUCTION");
    return dir && *dir ? dir : SARVENITH_PRODUCTION_DIR;
}

bool add_compressed_size(void* user, const ArchiveInfo&, const ArchiveEntry& entry,
                         const unsigned char*, ArchiveEntryStatus, const char*) {
    if (entry.method != 0x30)
        *static_cast<uint64_t*>(user) += entry.unpacked_size;
    return true;
}

// The decoder's bytes since `before`, beside the archive's compressed bytes.
void report_decoded(benchmark::State& state, uint64_t before) {
    uint64_t archive = 0;
    archive_walk("data.dat", nullptr, false, add_compressed_size, &archive);
    state.counters["decoded_MB"] =
        double(archive_bytes_decoded() - before) / 1e6 / double(state.iterations());
    state.counters["archive_MB"] = double(archive) / 1e6;
}

// Wall time of the start's steps, each from the end of the one before.
// A step's parts are marked too (part), each from the end of the part before, so where the
// loading screen's time goes shows beside its total.
struct Phases {
    using clock = std::chrono::steady_clock;
    clock::time_point last;
    clock::time_point last_part;
    std::map<std::string, double> ms;
    static double between(clock::time_point from, clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    }
    void start() { last = last_part = clock::now(); }
    void part(const char* name) {
        clock::time_point now = clock::now();
        ms[name] += between(last_part, now);
        last_part = now;
    }
    void mark(const char* name) {
        clock::time_point now = clock::now();
        ms[name] += between(last, now);
        last = last_part = now;
    }
};

// The calling thread's processor time: the load pass's own work on the GL thread, apart from
// its waits and from the time other threads took its core (which the wall time includes).
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs `work` inside the production folder.
template <typename Work>
void in_production(Work work) {
    fs::path previous = fs::current_path();
    fs::current_path(production_dir());
    work();
    fs::current_path(previous);
}

void BM_StartToFirstShowFrame(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    in_production([&] {
        uint64_t before = archive_bytes_decoded();
        Phases phases;
        for (auto _ : state) {
            phases.start();
            read_script(timeline, "conf.dat");
            phases.part("script_ms");
            engine_read_ahead();
            music_decode_ahead();
            phases.part("read_ahead_start_ms");
            if (!offscreen_open()) {
                state.SkipWithError("no offscreen context");
                break;
            }
            phases.part("context_ms");
            effect_random_seed(1);
            load_loading_picture();
            phases.part("loading_picture_ms");
            draw_loading_screen();
            phases.part("first_loading_draw_ms");
            phases.mark("loading_screen_ms");
            double gl_cpu_before = thread_cpu_ms();
            load_pass(timeline);
            phases.mark("load_pass_ms");
            phases.ms["load_pass_gl_cpu_ms"] += thread_cpu_ms() - gl_cpu_before;
            MusicStream* music = music_start();
            phases.mark("music_start_ms");
            current_entry = &timeline[0];
            playback_started = true;
            play_frame();
            glFinish();
            phases.mark("first_frame_ms");
            state.PauseTiming();
            music_stop(music);
            offscreen_close();
            state.ResumeTiming();
        }
        report_decoded(state, before);
        for (const auto& [name, ms] : phases.ms)
            state.counters[name] = ms;
    });
}
BENCHMARK(BM_StartToFirstShowFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The pictures and models the loaders read, each once, straight from the archive: the lower bound.
void BM_DecodeEveryPictureAndModelOnce(benchmark::State& state) {
    in_production([&] {
        static Mesh3ds mesh;
        uint64_t before = archive_bytes_decoded();
        for (auto _ : state) {
            free_block(load_archive_image("data\\load\\loading.jpg", 512, 512, 1), 512 * 512);
            for (int n = 1; n <= 15; ++n) {
                std::string number = std::to_string(n);
                for (const char* kind : {"MSK", "FG", "BG"}) {
                    uint32_t channels = kind[0] == 'M' ? 1 : 3;
                    std::string name =
                        "data\\layers\\" + std::string(kind) + "_layer_" + number + ".jpg";
                    free_block(load_archive_image(name.c_str(), 512, 512, channels),
                               512 * 512 * channels);
                }
            }
            for (const ObjectModelFile& file : object_model_files)
                read_model_3ds(&mesh, file.entry_name);
        }
        read_model_3ds_bytes(&mesh, nullptr, 0);
        report_decoded(state, before);
    });
}
// A single run of half a second (four iterations) moved by 50 % from one run to the next: the
// first iterations pay for the allocator's first large blocks, TurboJPEG's first use and the
// archive's pages, and a burst on the shared machine stretches a run of four. So the bound is
// warmed up first and reported as the median of nine runs; what it measures is unchanged.
constexpr double bound_warm_up_seconds = 0.5;
constexpr int bound_runs = 9;
BENCHMARK(BM_DecodeEveryPictureAndModelOnce)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(bound_warm_up_seconds)
    ->Repetitions(bound_runs)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
