// Arbitrary bytes as a 3DS model: the reader must neither crash nor touch memory outside the
// bytes and the record's blocks, must leave only faces whose vertices exist, and the face sort
// must give the plain selection sort's order on what it read. The first byte picks the working
// folder: odd, one whose data.dat holds texture maps "T.JPG" (colour) and "G.JPG" (grey); even,
// an empty one, where every map is missing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/extract.h"
#include "assets/model3ds.h"
#include "kept_blocks.h"
#include "tests/support/face_sort_reference.h"
#include "tests/support/production_files.h"

namespace {

struct Folders {
    std::filesystem::path home;  // where libFuzzer writes its findings
    std::filesystem::path with_maps, empty;
};

// Removed at exit; kept in a plain array, which outlives the static objects' destructors.
char scratch_folder[512];

const Folders& folders() {
    static const Folders made = [] {
        auto base = std::filesystem::temp_directory_path() /
                    ("sarvenith_fuzz_model3ds_" + std::to_string(getpid()));
        Folders f{std::filesystem::current_path(), base / "maps", base / "empty"};
        std::filesystem::create_directories(f.with_maps);
        std::filesystem::create_directories(f.empty);
        PackOptions options;
        options.method = 0;
        write_file(f.with_maps / "data.dat",
                   pack_archive({{"data\\objects\\T.JPG", make_jpeg(8, 4, false)},
                                 {"data\\objects\\G.JPG", make_jpeg(4, 4, true)}},
                                options));
        snprintf(scratch_folder, sizeof scratch_folder, "%s", base.c_str());
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(scratch_folder, error);
        });
        return f;
    }();
    return made;
}

// Reads every byte of the record's blocks, so the sanitizer sees a block shorter than its count.
uint32_t touch(const Mesh3ds& mesh) {
    uint32_t sum = 0;
    auto add = [&sum](const void* block, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (size_t i = 0; i < size; ++i)
            sum += bytes[i];
    };
    add(mesh.vertices, size_t(mesh.vertex_count) * 3 * sizeof(float));
    add(mesh.normals, size_t(mesh.vertex_count) * 3 * sizeof(float));
    add(mesh.faces, size_t(mesh.face_count) * 3 * sizeof(uint16_t));
    add(mesh.uvs, size_t(mesh.uv_count) * 2 * sizeof(float));
    add(mesh.texture.pixels, size_t(mesh.texture.width) * mesh.texture.height * 3);
    return sum;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz_model3ds: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        archive_set_log_path(nullptr);
        use_kept_blocks_for_archive();  // the maps' decoding window is not mapped anew per run
        folders();
        return true;
    }();
    (void)ready;
    static Mesh3ds mesh;  // read into again and again, like the loader's records
    if (size < 1)
        return 0;
    std::error_code error;
    std::filesystem::current_path(data[0] & 1 ? folders().with_maps : folders().empty, error);
    read_model_3ds_bytes(&mesh, data + 1, size - 1);
    std::filesystem::current_path(folders().home, error);

    volatile uint32_t sum = touch(mesh);
    (void)sum;
    if (mesh.light_count > uint32_t(model_light_slots))
        fail("more lights than slots");
    for (uint32_t i = 0; i < mesh.face_count * 3; ++i) {
        if (mesh.faces[i] >= mesh.vertex_count)
            fail("a face names a vertex the record does not have");
    }
    // The quadratic reference only on small meshes, to keep the inputs quick.
    if (mesh.face_count <= 400) {
        std::vector<float> vertices(mesh.vertices, mesh.vertices + size_t(mesh.vertex_count) * 3);
        std::vector<uint16_t> faces(mesh.faces, mesh.faces + size_t(mesh.face_count) * 3);
        SortMesh fast(vertices, faces);
        SortMesh plain(vertices, faces);
        sort_faces_by_distance(fast.mesh());
        plain_sort_faces_by_distance(plain.mesh());
        if (fast.faces() != plain.faces())
            fail("the face sort's order differs from the plain selection sort's");
    }
    return 0;
}
