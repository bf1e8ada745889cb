// The Object effect: one of thirteen 3DS models under a perspective camera, between a background
// picture behind it and, in front of it, a mask that darkens the frame and a foreground picture
// that brightens it. Timed commands choose the model and the pictures, switch additive drawing, a
// shake and a zoom, and start a slide and a spin; models 5 and 6 add particles made from the
// sorted faces of two meshes kept in memory.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "assets/model3ds.h"
#include "effects/stage.h"

constexpr int object_slots = 24;  // layer sets and model lists, selected modulo 24

// The background, foreground and mask textures of one layer picture number.
struct LayerSet {
    GLuint bg;   // colour
    GLuint fg;   // colour, added over the frame
    GLuint msk;  // grey, multiplies the frame
};

// The effect's state: one instance, shared by every Object entry and kept across entries.
struct ObjectState {
    uint32_t layer_index = 1;
    uint32_t model_index = 0;  // 5, 6 and 9 also select the particle and grey modes
    float camera_z = -20.0f;   // the eye sits at (0, 0, camera_z) looking at the origin
    float field_of_view = 45.0f;
    bool layers_on = true;
    bool additive_on = false;
    bool shake_on = false;
    bool zoom_on = false;
    float base_offset[2] = {0, 0};
    float slide_offset[2] = {0, 0};  // where the slide starts, relative to base_offset
    uint32_t slide_start = 0;        // local time
    uint32_t slide_duration = 0;
    float spin_amount[2] = {0, 0};  // degrees about x and about y
    uint32_t spin_start = 0;        // local time
    uint32_t spin_duration = 0;
    bool spin_running = false;
};
extern ObjectState object_state;

// What the step keeps for this frame's drawing: the state as the frame draws it (the zoom and the
// folded spin have changed the state by then) and the shake's draws.
struct ObjectFrame {
    uint32_t layer_index = 1;
    uint32_t model_index = 0;
    float camera_z = -20.0f;
    float field_of_view = 45.0f;
    bool layers_on = true;
    bool additive_on = false;
    uint32_t particle_offset = 0;
    float translation[2] = {0, 0};
    float angles[3] = {0, 0, 0};  // about x, y and z, in the order they are applied
    bool shaken = false;          // the layers are on and the shake is on
    float shake[3] = {0, 0, 0};   // the composite's jolt
};
extern ObjectFrame object_frame;

// What the load handler builds once; all zero before it runs.
struct ObjectResources {
    LayerSet layer_sets[object_slots];    // slots 1 to 15
    GLuint model_lists[object_slots];     // slot k: model file k + 1, for the thirteen files
    GLuint model_textures[object_slots];  // the texture each list binds (0 when none)
    Mesh3ds build_mesh;                   // the record the other models' lists are compiled from
    Mesh3ds particle_mesh_6;              // its list's record, then faces sorted by distance
    Mesh3ds particle_mesh_5;
};
extern ObjectResources object_resources;

// The registry's handlers. The step makes the frame's changes of state (the spin folded in, the
// shake's three random draws, the zoom) and fills object_frame; the draw reads object_frame. The
// unload deletes every texture and list, gives back the meshes and puts the state back.
void object_load();
void object_unload();
// Announces what object_load will read from the archive to the read-ahead
// (assets/read_ahead.h), in its order: the layer pictures, said or silent as the load over
// `entries` will load them, and the models.
void object_announce_reads(const FxEntry* entries);
void object_enter();
void object_step(uint32_t local_time);
void object_draw(uint32_t local_time);
void object_run_commands(uint32_t music_time, FxCommandTable& commands);

// One drawn frame: the step, then the draw.
inline void object_render(uint32_t local_time) {
    object_step(local_time);
    object_draw(local_time);
}

// Multiplies the frame by the set's mask and adds its foreground, jolted by `shake` (x, y, z)
// when it is not null.
void draw_layer_composite(const LayerSet& set, const float* shake);

// Makes the three textures of layer picture n: mask, foreground, background, in that order.
void load_layer_set(LayerSet* set, int n);
// Reads the model into `mesh` (which keeps it, and its picture, until the next read) and returns a
// new display list that draws it; `texture` receives the texture made for the list (0 when the
// model has none).
GLuint build_model_list(Mesh3ds& mesh, const char* entry_name, GLuint* texture);
// The display list of a record already read; `texture` is the record's picture uploaded (0 when
// it has none).
GLuint compile_model_list(const Mesh3ds& mesh, GLuint texture);

// How far the particle window moves per millisecond of local time, and where it starts.
uint32_t particle_step(uint32_t local_time);
uint32_t particle_offset(uint32_t local_time);

// The model's translation at `local_time`: the slide towards base_offset, then base_offset.
void object_model_offset(uint32_t local_time, float offset[2]);
// The model's turn about x and y at `local_time`. A spin that has ended is folded into
// scene_angles first, which is why this changes the state.
void object_model_angles(uint32_t local_time, float angles[2]);

// The state and the frame record back to their initial values; the resources stay.
void object_state_reset();
