// The faces of a particle mesh sorted by the distance of their centroids from the model's origin,
// nearest first, in exactly the order of a selection sort that keeps the earlier face on ties and
// stores the best distance so far as a float.
#pragma once

#include <cstdint>

#include "assets/model3ds.h"

// Distance of face f's centroid from the origin, in double precision from the float positions.
double face_distance(const Mesh3ds* mesh, uint32_t f);

// Reorders mesh->faces in place. Every 1000 placed faces (at 0, 1000, 2000, ...) adds 0.001 to
// load_progress and pumps one message, so the loading screen moves while a large mesh sorts.
void sort_faces_by_distance(Mesh3ds* mesh);

// The two halves of that, for a sort made on another thread than the loading one: the faces
// reordered alone (touching nothing but the mesh), and the loading bar's steps of a sort of
// `face_count` faces, taken at once on the loading thread.
constexpr uint32_t placed_faces_per_step = 1000;
void order_faces_by_distance(Mesh3ds* mesh);
void step_for_sorted_faces(uint32_t face_count);
