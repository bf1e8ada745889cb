// Writes the seed corpora of the model and script fuzz targets.
// Usage: model_script_seed_corpus OUT_DIR: models (each behind the fuzz target's one leading
// byte, which picks whether a picture archive is there) go to OUT_DIR/models, scripts to
// OUT_DIR/scripts; the empty working corpora OUT_DIR/work-models and OUT_DIR/work-scripts are
// created for the fuzzers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/model3ds_chunks.h"

using namespace model3ds_chunks;

namespace {

// A failed open leaves the stream in a failed state that write does not clear, so the one test at
// the end covers both.
bool write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The characters alone, with no terminating null.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::vector<std::pair<std::string, Bytes>> models() {
    // Corners 0 to 3 go round the z = 0 square, 4 to 7 round the one above it.
    Bytes cube =
        vertex_list({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1});
    // Two triangles each for the z = 0, z = 1 and y = 0 sides; the highest index, 7, is the last
    // of the eight vertices.
    Bytes cube_faces = face_list({0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4},
                                 face_material("Stone", {0, 1, 2}));
    // One pair per vertex, the unit square's corners twice over.
    Bytes uvs = mapping_list({0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1});
    Bytes textured = file(
        material(texture_map("T.JPG", chunk(0xA354, floats({2})) + chunk(0xA356, floats({3})))) +
        object("Cube", mesh(cube + cube_faces + uvs)) +
        object("Lamp", light({1, 2, 3}, colour(1, 0.5, 0.25))) +
        object("Cam", chunk(0x4700, floats({0, -5, 2, 0, 0, 0, 0, 45}))));
    // The target tests the leading byte's lowest bit: 1 puts T.JPG and G.JPG within reach, 0 sends
    // the same textured cube down the missing-map path. The lights stand directly in the file
    // instead of in an object, the second without a colour, and the last model puts a vertex list
    // inside a 0x1234 chunk ahead of the mesh.
    return {
        {"textured_cube", Bytes{1} + textured},
        {"textured_cube_no_archive", Bytes{0} + textured},
        {"grey_map", Bytes{1} + file(material(texture_map("G.JPG")) +
                                     object("Tri", mesh(vertex_list({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
                                                        face_list({0, 1, 2}))))},
        {"lights", Bytes{0} + file(light({1, 0, 0}, colour(1, 1, 1)) + light({0, 1, 0}) +
                                   light({0, 0, 1}, colour(0, 0, 1)))},
        {"skipped_chunks",
         Bytes{0} + file(chunk(0x1234, floats({1, 2}), cube) +
                         material(chunk(0xA210, {}, chunk(0xA300, name("M.JPG")))) +
                         object("Box", mesh(cube + cube_faces)))},
    };
}

std::vector<std::pair<std::string, std::string>> scripts() {
    // The first script separates words with newlines as well as spaces, the second with spaces
    // alone, and the last breaks off after the first number of an FXCOMMAND, with no END_01.
    return {
        {"fades",
         "INI_01\nMUSIC data\\music\\tune.ogg\nFXTIME Flash 0 1000\n"
         "FXTIME FadeToBlack 0 1000\nFXTIME Null 1000 500\nEND_01\n"},
        {"commands",
         "INI_01 MUSIC data\\music\\tune.ogg FXTIME Object 0 20000 FXTIME FlareFX 20000 5000 "
         "FXCOMMAND Object 100 2000 1 2.5 -3 FXCOMMAND FlareFX 20100 300 7 1 1 "
         "FXTIME TextWriter 25000 1000 FXTIME RTT 26000 1000 END_01"},
        {"unfinished", "INI_01 MUSIC x FXTIME Object 0 10 FXCOMMAND Object 0"},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: model_script_seed_corpus OUT_DIR\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    // Folders that already exist are left as they are, so a second run rewrites the seeds and
    // keeps what the work folders hold.
    for (const char* sub : {"models", "scripts", "work-models", "work-scripts"})
        std::filesystem::create_directories(out / sub);
    for (const auto& [file_name, bytes] : models()) {
        // The first failure ends the program with 1; seeds already written stay.
        if (!write(out / "models" / (file_name + ".bin"), bytes)) {
            std::fprintf(stderr, "cannot write %s\n", file_name.c_str());
            return 1;
        }
    }
    for (const auto& [file_name, script] : scripts()) {
        if (!write(out / "scripts" / (file_name + ".txt"), text(script))) {
            std::fprintf(stderr, "cannot write %s\n", file_name.c_str());
            return 1;
        }
    }
    return 0;
}
