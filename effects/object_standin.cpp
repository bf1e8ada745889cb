// Temporary stand-in for the face sort, which lands on its own branch: faces nearest first by a
// plain selection sort. This file goes when the real one is merged.
#include <cmath>
#include <utility>

#include "assets/model3ds.h"
#include "effects/face_sort.h"
#include "platform/blocks.h"
#include "timeline/shell.h"

double face_distance(const Mesh3ds* mesh, uint32_t f) {
    float c[3];
    for (int axis = 0; axis < 3; ++axis) {
        float sum = 0;
        for (int corner = 0; corner < 3; ++corner)
            sum += mesh->vertices[3 * mesh->faces[3 * f + corner] + axis];
        c[axis] = sum * 0.33333334f;
    }
    return std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
}

void sort_faces_by_distance(Mesh3ds* mesh) {
    for (uint32_t i = 0; i < mesh->face_count; ++i) {
        uint32_t best = i;
        float best_distance = float(face_distance(mesh, i));
        for (uint32_t j = i + 1; j < mesh->face_count; ++j) {
            double distance = face_distance(mesh, j);
            if (distance < best_distance) {
                best = j;
                best_distance = float(distance);
            }
        }
        for (int corner = 0; corner < 3; ++corner)
            std::swap(mesh->faces[3 * i + corner], mesh->faces[3 * best + corner]);
        if (i % 1000 == 0) {
            load_progress += 0.001f;
            pump_one_message();
        }
    }
}
