// The cost of one frame of the Object effect in the offscreen context, layers on: model 5 with its
// points and particles on a mesh of 20 000 faces (a sphere of 10 201 shared vertices), model 6
// with its particles on the same mesh, and a textured model of the same size drawn additively. The
// counter median_ms is the median time of one frame, read back included (glFinish), over all
// iterations.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "effects/face_sort.h"
#include "effects/object.h"
#include "platform/offscreen.h"
#include "tests/support/object_production.h"
#include "timeline/playback.h"

namespace {

double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) * 1e-3;
}

constexpr int mesh_faces = 20000;

GLuint picture_texture(int channels, int side, int (*level)(int x, int y, int c)) {
    std::vector<uint8_t> pixels(size_t(side) * side * channels);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(size_t(y) * side + x) * channels + c] = uint8_t(level(x, y, c));
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, channels, side, side, 0, channels == 1 ? GL_LUMINANCE : GL_RGB,
                 GL_UNSIGNED_BYTE, pixels.data());
    return name;
}

// The resources the load handler would build, made once for the whole run: layer set 1, the
// mesh as the lists of models 3 (textured), 5 and 6, and sorted as both particle meshes.
void prepare_resources() {
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    ObjectResources& r = object_resources;
    r.layer_sets[1].bg =
        picture_texture(3, 512, [](int x, int y, int c) { return (x + y + c * 60) & 255; });
    r.layer_sets[1].fg = picture_texture(3, 512, [](int, int y, int) { return y > 440 ? 200 : 0; });
    r.layer_sets[1].msk = picture_texture(1, 512, [](int x, int, int) { return 90 + x / 4; });

    object_files::Model ball = object_files::sphere(100, mesh_faces / 200, 6);
    ball.lights.push_back({{-8, 10, -12}, {1, 0.9f, 0.7f}});
    ball.lights.push_back({{10, -4, -6}, {0.2f, 0.3f, 0.6f}});
    for (object_files::Vec3 v : ball.vertices) {
        ball.uvs.push_back(v.x / 12 + 0.5f);
        ball.uvs.push_back(v.y / 12 + 0.5f);
    }
    Bytes file = ball.file();
    Mesh3ds* meshes[] = {&r.build_mesh, &r.particle_mesh_5, &r.particle_mesh_6};
    for (Mesh3ds* mesh : meshes) {
        mesh->scale_s = mesh->scale_t = 1;
        read_model_3ds_bytes(mesh, file.data(), file.size());
    }
    sort_faces_by_distance(&r.particle_mesh_5);
    sort_faces_by_distance(&r.particle_mesh_6);
    r.model_lists[5] = r.model_lists[6] = compile_model_list(r.build_mesh, 0);
    GLuint texture = picture_texture(3, 256, [](int x, int y, int c) {
        return (((x / 32) + (y / 32)) % 2) ? 220 - c * 40 : 40 + c * 50;
    });
    r.model_lists[3] = compile_model_list(r.build_mesh, texture);
}

struct FrameCase {
    uint32_t model;
    bool additive;
};
const FrameCase frame_cases[] = {{5, false}, {6, false}, {3, true}};

void BM_ObjectFrame(benchmark::State& state) {
    if (!offscreen_open()) {
        state.SkipWithError("no offscreen Mesa context");
        return;
    }
    prepare_resources();
    const FrameCase& c = frame_cases[state.range(0)];
    object_state_reset();
    scene_angles[0] = 20;
    scene_angles[1] = 30;
    object_state.model_index = c.model;
    object_state.additive_on = c.additive;
    object_state.layers_on = true;
    std::vector<double> frame_ms;
    uint32_t local_time = 1000;
    double cpu_before = process_cpu_ms();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        object_enter();
        object_render(local_time);
        glFinish();
        frame_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        local_time += 16;
    }
    double cpu_ms = process_cpu_ms() - cpu_before;
    std::sort(frame_ms.begin(), frame_ms.end());
    state.counters["process_cpu_ms"] = cpu_ms / double(frame_ms.size());
    state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
    state.SetLabel(c.model == 5   ? "model 5, points and particles"
                   : c.model == 6 ? "model 6, particles"
                                  : "textured, additive");
}
BENCHMARK(BM_ObjectFrame)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
