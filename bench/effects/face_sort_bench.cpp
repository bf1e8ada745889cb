// The particle meshes' face sort: the sort the loader runs against the plain selection sort it
// must match, on meshes full of equal and nearly equal distances. Each run of the fast sort also
// checks that it gives the plain sort's order on that mesh.
#include <benchmark/benchmark.h>

#include <map>

#include "tests/support/face_sort_reference.h"

namespace {

constexpr uint32_t mesh_seed = 2026;

// The plain sort's order of each benchmark mesh, worked out once.
const std::vector<uint16_t>& plain_order(uint32_t faces) {
    static std::map<uint32_t, std::vector<uint16_t>> orders;
    auto found = orders.find(faces);
    if (found == orders.end()) {
        SortMesh mesh = make_sort_mesh(faces, mesh_seed);
        plain_sort_faces_by_distance(mesh.mesh());
        found = orders.emplace(faces, mesh.faces()).first;
    }
    return found->second;
}

void BM_FaceSort(benchmark::State& state) {
    uint32_t faces = uint32_t(state.range(0));
    const SortMesh original = make_sort_mesh(faces, mesh_seed);
    std::vector<uint16_t> sorted;
    for (auto _ : state) {
        state.PauseTiming();
        SortMesh mesh = original;
        state.ResumeTiming();
        sort_faces_by_distance(mesh.mesh());
        benchmark::DoNotOptimize(mesh.mesh()->faces);
        state.PauseTiming();
        sorted = mesh.faces();
        state.ResumeTiming();
    }
    if (sorted != plain_order(faces))
        state.SkipWithError("the order differs from the plain selection sort's");
}

void BM_FaceSortPlain(benchmark::State& state) {
    uint32_t faces = uint32_t(state.range(0));
    const SortMesh original = make_sort_mesh(faces, mesh_seed);
    for (auto _ : state) {
        state.PauseTiming();
        SortMesh mesh = original;
        state.ResumeTiming();
        plain_sort_faces_by_distance(mesh.mesh());
        benchmark::DoNotOptimize(mesh.mesh()->faces);
    }
}

BENCHMARK(BM_FaceSort)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceSortPlain)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
