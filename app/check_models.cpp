#include "app/check_models.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/diagnose.h"
#include "assets/images.h"
#include "assets/model3ds.h"
#include "effects/object_models.h"

static bool is_power_of_two(uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// The record the check reads into, like the loader's: the map scales carry over between reads.
static Mesh3ds checked_mesh;

// "no texture", `texture "NAME" WxH` or `texture "NAME" missing`; false when the texture makes the
// model wrong (missing, or a side that is not a power of two).
static bool describe_texture(const Mesh3ds& mesh, const ModelReport& report, std::string* text) {
    if (!report.map_name[0]) {
        *text = "no texture";
        return true;
    }
    char line[96];
    if (!mesh.texture.pixels) {
        snprintf(line, sizeof line, "texture \"%s\" missing", report.map_name);
        *text = line;
        return false;
    }
    uint32_t width = mesh.texture.width;
    uint32_t height = mesh.texture.height;
    snprintf(line, sizeof line, "texture \"%s\" %ux%u", report.map_name, width, height);
    *text = line;
    return is_power_of_two(width) && is_power_of_two(height);
}

// What makes a model that was read unusable, each as ", ..." for the end of its line: faces
// dropped, no face at all (the player draws nothing), or a walk that stopped early (the file is cut
// short or no 3DS file, and what was read of it may be a part).
static std::string model_problems(const Mesh3ds& mesh, const ModelReport& report) {
    std::string problems;
    if (report.dropped_faces)
        problems += ", " + std::to_string(report.dropped_faces) + " faces dropped";
    if (mesh.face_count == 0)
        problems += ", no faces to draw";
    if (report.cut_short && report.stopped_at < report.byte_count) {
        problems += ", cut short: the reader stops at byte " + std::to_string(report.stopped_at) +
                    " of " + std::to_string(report.byte_count);
    } else if (report.cut_short) {
        problems += ", cut short: its chunks claim more than its " +
                    std::to_string(report.byte_count) + " bytes";
    }
    return problems;
}

// False when the model is wrong; `*unselected_missing` grows (and nothing is said) for a model
// that is not `selectable` and simply missing.
static bool check_model(const char* entry_name, bool selectable, int* unselected_missing) {
    read_model_3ds(&checked_mesh, entry_name);
    const ModelReport& report = last_model_report();
    if (!report.found) {
        // Told apart: missing from a whole archive, damaged in it, or an archive that breaks off.
        ExtractDiagnosis why = diagnose_extract(entry_name, archive_file_name);
        if (!selectable && why.problem == ExtractProblem::entry_missing) {
            (*unselected_missing)++;
            return true;
        }
        if (why.problem == ExtractProblem::none)
            why.text = std::string("cannot be extracted from ") + archive_file_name;
        printf("wrong: model %s: %s\n", entry_name, why.text.c_str());
        return false;
    }
    if (report.byte_count == 0) {
        printf("wrong: model %s: an empty entry (0 bytes), nothing to draw\n", entry_name);
        return false;
    }
    const Mesh3ds& mesh = checked_mesh;
    std::string texture;
    bool ok = describe_texture(mesh, report, &texture);
    std::string dropped = model_problems(mesh, report);
    ok = ok && dropped.empty();
    printf(
        "%s: model %s: object \"%.*s\", %u vertices, %u faces, %u mapping coordinates, %u "
        "lights, %s, %s%s\n",
        ok ? "ok" : "wrong", entry_name, model_name_size, mesh.object_name, mesh.vertex_count,
        mesh.face_count, mesh.uv_count, mesh.light_count,
        report.camera_read ? "camera" : "no camera", texture.c_str(), dropped.c_str());
    return ok;
}

int check_object_models(const bool* selectable, int* unselected_missing) {
    int wrong = 0;
    for (const ObjectModelFile& model : object_model_files) {
        if (!check_model(model.entry_name, selectable[model.slot], unselected_missing))
            wrong++;
    }
    return wrong;
}
