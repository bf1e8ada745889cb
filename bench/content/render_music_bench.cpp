// How long the whole track takes to render (the generator renders it on every build; the goal is
// well under 20 s on the project's build machine), and the realtime factor that gives.
#include <benchmark/benchmark.h>

#include "content/music/music.h"

static void BM_RenderMusic(benchmark::State& state) {
    for (auto _ : state) {
        uint32_t rate = 0;
        std::vector<int16_t> samples = render_music(&rate);
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["track_s_per_s"] =
        benchmark::Counter(double(kMusicDurationMs) / 1000.0 * double(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderMusic)->Unit(benchmark::kSecond)->Iterations(2);

BENCHMARK_MAIN();
