#include "effects/object.h"

#include <GL/glu.h>

#include <cmath>

#include "assets/images.h"
#include "effects/random.h"
#include "platform/frame.h"

ObjectState object_state;
ObjectFrame object_frame;
ObjectResources object_resources;

namespace {

constexpr double aspect_ratio = 1.3333333333333333;
constexpr double near_plane = 0.5;
constexpr double far_plane = 1000;
constexpr int particle_triangles = 4000;

// A float truncated toward zero to a 32-bit integer as the x86 conversion does it: values that do
// not fit, and NaN, give 0x80000000 instead of undefined behaviour.
int32_t truncate_to_int32(float value) {
    if (!(value > -2147483649.0f && value < 2147483648.0f))
        return INT32_MIN;
    return int32_t(value);
}

bool is_exactly_one(float value) {
    return value == 1.0f;
}

void apply_command(int code, const FxCommandTable& table, int slot) {
    ObjectState& s = object_state;
    float p1 = table.param1[slot], p2 = table.param2[slot];
    // Animations run in local time; 23000 is the start of the entry the script was timed for.
    constexpr uint32_t animation_time_base = 23000;
    switch (code) {
        case 0:
            s.layer_index = uint32_t(truncate_to_int32(p1));
            break;
        case 1:
            s.model_index = uint32_t(truncate_to_int32(p1));
            scene_angles[0] = scene_angles[1] = scene_angles[2] = 0;
            s.base_offset[0] = s.base_offset[1] = 0;
            s.field_of_view = 45.0f;
            s.camera_z = -20.0f;
            break;
        case 2:
            s.additive_on = is_exactly_one(p1);
            break;
        case 3:
            s.layers_on = is_exactly_one(p1);
            break;
        case 4:
            s.camera_z = p1;
            break;
        case 5:
            s.shake_on = is_exactly_one(p1);
            break;
        case 6:
            s.base_offset[0] = p1;
            s.base_offset[1] = p2;
            break;
        case 7:
            s.slide_offset[0] = p1;
            s.slide_offset[1] = p2;
            s.slide_start = table.start[slot] - animation_time_base;
            s.slide_duration = table.end[slot] - table.start[slot];
            break;
        case 8:
            s.spin_amount[0] = p1;
            s.spin_amount[1] = p2;
            s.spin_start = table.start[slot] - animation_time_base;
            s.spin_duration = table.end[slot] - table.start[slot];
            break;
        case 9:
            s.field_of_view = p1;
            break;
        case 10:
            s.zoom_on = is_exactly_one(p1);
            break;
    }
}

void set_camera(float field_of_view, float camera_z) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(field_of_view, aspect_ratio, near_plane, far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, camera_z, 0, 0, 0, 0, 1, 0);
}

// Every vertex of model 5's particle mesh as a large additive point, fading with distance.
void draw_points(const Mesh3ds& mesh) {
    static const GLfloat fog_colour[4] = {0, 0, 0, 1};
    glPointSize(float(frame_pixels(15)));
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogfv(GL_FOG_COLOR, fog_colour);
    glFogf(GL_FOG_DENSITY, 0.3f);
    glFogf(GL_FOG_START, -10);
    glFogf(GL_FOG_END, 24);
    glEnable(GL_FOG);
    glBegin(GL_POINTS);
    for (uint32_t k = 0; k < mesh.vertex_count; ++k)
        glVertex3fv(mesh.vertices + 3 * k);
    glEnd();
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

// 4000 consecutive faces of the sorted mesh from `offset` on, grey rising and falling over the
// run: a shell between two distances from the origin that sweeps outward as the offset grows.
void draw_particles(const Mesh3ds& mesh, uint32_t offset) {
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // The face index is taken modulo face_count: a mesh without faces draws no particles.
    if (mesh.face_count > 0) {
        glBegin(GL_TRIANGLES);
        for (uint32_t i = 0; i < particle_triangles; ++i) {
            float grey =
                float(double(0.8f) * std::sin(double(i) * double(0.00025f) * double(3.141592f)));
            glColor3f(grey, grey, grey);
            uint32_t f = (i + offset) % mesh.face_count;
            for (int corner = 0; corner < 3; ++corner) {
                uint32_t k = mesh.faces[3 * f + corner];
                glNormal3fv(mesh.normals + 3 * k);
                glVertex3fv(mesh.vertices + 3 * k);
            }
        }
        glEnd();
    }
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

// One of 0 to 32767, from the effects' seeded source.
int shake_draw() {
    int value = int(effect_random_unit() * 32768.0f);
    return value < 32767 ? value : 32767;
}

}  // namespace

uint32_t particle_step(uint32_t local_time) {
    if (local_time <= 121000 || local_time >= 124700)
        return 16;
    // Inside this window the difference wraps to a number near 2^32, not a negative one: the
    // step becomes huge and the window lands on an unrelated face at every frame.
    uint32_t wrapped = local_time - 144000;
    double product = double(wrapped) * double(0.00027027028f) * -16.0;
    return 16u - uint32_t(int32_t(product));
}

uint32_t particle_offset(uint32_t local_time) {
    return local_time * particle_step(local_time);
}

void object_model_offset(uint32_t local_time, float offset[2]) {
    const ObjectState& s = object_state;
    uint32_t elapsed = local_time - s.slide_start;
    if (elapsed < s.slide_duration) {
        float e = float(elapsed), duration = float(s.slide_duration);
        for (int axis = 0; axis < 2; ++axis)
            offset[axis] =
                (s.slide_offset[axis] - e * s.slide_offset[axis] / duration) + s.base_offset[axis];
        return;
    }
    offset[0] = s.base_offset[0];
    offset[1] = s.base_offset[1];
}

void object_model_angles(uint32_t local_time, float angles[2]) {
    ObjectState& s = object_state;
    uint32_t elapsed = local_time - s.spin_start;
    if (elapsed < s.spin_duration) {
        s.spin_running = true;
        float part = float(elapsed) / float(s.spin_duration);
        angles[0] = scene_angles[0] + part * s.spin_amount[0];
        angles[1] = scene_angles[1] + part * s.spin_amount[1];
        return;
    }
    if (s.spin_running) {
        // The spin has ended: its turn becomes the model's resting orientation.
        scene_angles[0] += s.spin_amount[0];
        s.spin_amount[0] = 0;
        scene_angles[1] += s.spin_amount[1];
        s.spin_amount[1] = 0;
        s.spin_running = false;
    }
    angles[0] = scene_angles[0];
    angles[1] = scene_angles[1];
}

void object_enter() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, aspect_ratio, near_plane, far_plane);  // always 45 here
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, object_state.camera_z, 0, 0, 0, 0, 1, 0);
    glEnable(GL_DEPTH_TEST);
    glFrontFace(GL_CW);  // the models are stored mirrored
    glEnable(GL_CULL_FACE);
}

void object_run_commands(uint32_t music_time, FxCommandTable& commands) {
    for (int slot = 0; slot < command_slots; ++slot) {
        if (commands.start[slot] <= music_time && music_time < commands.end[slot] &&
            !commands.done[slot]) {
            float code = commands.code[slot];
            // Truncated toward zero: -0.5 is command 0; NaN and anything outside is no command.
            if (code > -1.0f && code < 11.0f)
                apply_command(int(code), commands, slot);
            commands.done[slot] = 1;
        }
        if (!commands.used[slot])
            break;
    }
}

void object_step(uint32_t local_time) {
    ObjectState& s = object_state;
    ObjectFrame& f = object_frame;
    f.layer_index = s.layer_index;
    f.model_index = s.model_index;
    f.camera_z = s.camera_z;
    f.field_of_view = s.field_of_view;
    f.layers_on = s.layers_on;
    f.additive_on = s.additive_on;
    f.particle_offset = particle_offset(local_time);
    object_model_offset(local_time, f.translation);
    object_model_angles(local_time, f.angles);
    f.angles[2] = scene_angles[2];
    f.shaken = s.layers_on && s.shake_on;
    if (f.shaken) {
        // The offsets subtract 32768 from draws of 0 to 32767: the pictures only ever jump left
        // and down, by up to a tenth of the screen.
        constexpr float shake_scale = 6.1437136e-6f;
        for (float& offset : f.shake)
            offset = float(shake_draw() - 32768) * shake_scale;
    }
    if (s.zoom_on) {
        // One unit per frame, however fast frames come; the tumble follows local time. The frame
        // is drawn from where the camera was before.
        s.camera_z -= 1.0f;
        float angle = float(local_time) * 0.001f * 100.0f;
        scene_angles[0] = scene_angles[1] = scene_angles[2] = angle;
    }
}

void object_draw(uint32_t /*local_time*/) {
    const ObjectFrame& f = object_frame;
    ObjectResources& r = object_resources;
    const LayerSet& layers = r.layer_sets[f.layer_index % object_slots];

    if (f.layers_on)
        draw_fullscreen_texture(layers.bg);
    set_camera(f.field_of_view, f.camera_z);
    glPushMatrix();

    glTranslatef(f.translation[0], f.translation[1], 0);
    glRotatef(f.angles[0], 1, 0, 0);
    glRotatef(f.angles[1], 0, 1, 0);
    glRotatef(f.angles[2], 0, 0, 1);

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (f.additive_on) {
        glColor4f(0.7f, 0.7f, 0.7f, 0.7f);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glEnable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
    } else {
        glColor3f(1, 1, 1);
    }
    if (f.model_index == 9)
        glColor3f(0.7f, 0.7f, 0.7f);
    // Through the colour material the list enables, this colour is the model's material.
    glCallList(r.model_lists[f.model_index % object_slots]);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    if (f.model_index == 5)
        draw_points(r.particle_mesh_5);
    if (f.model_index == 6)
        draw_particles(r.particle_mesh_6, f.particle_offset);
    if (f.model_index == 5)
        draw_particles(r.particle_mesh_5, f.particle_offset);
    if (f.additive_on) {
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glDisable(GL_BLEND);
    }
    glPopMatrix();

    if (f.layers_on)
        draw_layer_composite(layers, f.shaken ? f.shake : nullptr);
}

void draw_layer_composite(const LayerSet& set, const float* shake) {
    begin_viewport_pass();
    if (shake)
        glTranslatef(shake[0], shake[1], shake[2]);

    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, set.msk);
    draw_fullscreen_strip();  // the frame times the mask's grey
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, set.fg);
    draw_fullscreen_strip();  // plus the foreground

    end_viewport_pass();
}

void object_state_reset() {
    object_state = ObjectState{};
    object_frame = ObjectFrame{};
}
