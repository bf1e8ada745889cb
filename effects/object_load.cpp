// The Object effect's load handler: fifteen layer sets, thirteen models compiled into display
// lists, and the two particle meshes kept from their lists' reads and sorted. Every step moves the
// loading bar. And its unload handler, which gives all of it back.
#include <cstdio>
#include <cstring>

#include "assets/images.h"
#include "assets/read_ahead.h"
#include "effects/face_sort.h"
#include "effects/object.h"
#include "effects/object_models.h"
#include "effects/stage.h"
#include "platform/blocks.h"

namespace {

constexpr int layer_picture_count = 15;
constexpr uint32_t layer_side = 512;
constexpr float layer_set_progress = 0.04f;

// A layer set's pictures in the order they are loaded, with their channels.
struct LayerPicture {
    const char* pattern;  // the entry name, %d the picture number
    uint32_t bytes_per_pixel;
};
constexpr LayerPicture mask_picture = {"data\\layers\\MSK_layer_%d.jpg", 1};
constexpr LayerPicture foreground_picture = {"data\\layers\\FG_layer_%d.jpg", 3};
constexpr LayerPicture background_picture = {"data\\layers\\BG_layer_%d.jpg", 3};
constexpr LayerPicture layer_pictures_in_load_order[] = {mask_picture, foreground_picture,
                                                         background_picture};
constexpr float model_list_progress = 0.029f;

// Linear both ways, like the layer pictures (upload_picture_texture).
void set_linear_filters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

// What the load says once at its end instead of a line for each: the missing pictures and models
// that the script never selects.
struct UnselectedMissing {
    bool loading_unselected = false;  // the set or model being loaded is never selected
    int pictures = 0;
    int models = 0;
};
UnselectedMissing unselected_missing;

struct LayerPictureName {
    char text[64];
};
LayerPictureName layer_picture_name(const LayerPicture& picture, int n) {
    LayerPictureName name;
    snprintf(name.text, sizeof name.text, picture.pattern, n);
    return name;
}

void upload_layer_picture(GLuint texture, const LayerPicture& picture, int n) {
    LayerPictureName entry = layer_picture_name(picture, n);
    const char* name = entry.text;
    uint32_t bytes_per_pixel = picture.bytes_per_pixel;
    size_t size = size_t(layer_side) * layer_side * bytes_per_pixel;
    unsigned char* block = nullptr;
    if (unselected_missing.loading_unselected) {
        PictureReport report;
        block = load_archive_image_silently(name, layer_side, layer_side, bytes_per_pixel, &report);
        unselected_missing.pictures += report.status == PictureStatus::missing;
    } else {
        block = load_archive_image(name, layer_side, layer_side, bytes_per_pixel);
    }
    upload_picture_texture(texture, layer_side, layer_side, bytes_per_pixel, block);
    free_block(block, size);
}

// The model's texture picture as a texture of its decoded size. Sides that are not powers of two
// are uploaded as they are (Mesa takes them; the production check reports them).
GLuint upload_model_texture(const RgbPicture& picture) {
    GLuint texture = 0;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    set_linear_filters();
    // Rows are packed: a width whose row is not a multiple of 4 bytes must not be read as padded.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, GLsizei(picture.width), GLsizei(picture.height), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, picture.pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return texture;
}

// `available`: how many lights the GL offers (eight in GL 1.1); the model's lights beyond that
// have no effect.
void record_lights(const Mesh3ds& mesh, GLint available) {
    glEnable(GL_LIGHTING);
    for (int light = 0; light < 5; ++light)
        glDisable(GLenum(GL_LIGHT0 + light));
    for (uint32_t i = 0; i < mesh.light_count && i < uint32_t(available); ++i) {
        const Light3ds& light = mesh.lights[i];
        GLenum id = GLenum(GL_LIGHT0 + i);
        const GLfloat ambient[4] = {0, 0, 0, 1};
        const GLfloat colour[4] = {light.colour[0], light.colour[1], light.colour[2], 1};
        // w = 1: positional lights, placed with the modelview in force when the list runs, so
        // they turn with the model.
        const GLfloat position[4] = {light.position[0], light.position[1], light.position[2], 1};
        glLightfv(id, GL_AMBIENT, ambient);
        glLightfv(id, GL_DIFFUSE, colour);
        glLightfv(id, GL_SPECULAR, colour);
        glLightfv(id, GL_POSITION, position);
        glEnable(id);
    }
}

void record_material() {
    static const GLfloat white[4] = {1, 1, 1, 1};
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glMaterialfv(GL_FRONT, GL_SPECULAR, white);
    glMateriali(GL_FRONT, GL_SHININESS, 128);
}

void record_triangles(const Mesh3ds& mesh, bool textured) {
    glBegin(GL_TRIANGLES);
    for (uint32_t f = 0; f < mesh.face_count; ++f) {
        for (int corner = 0; corner < 3; ++corner) {
            uint32_t k = mesh.faces[3 * f + corner];
            glNormal3fv(mesh.normals + 3 * k);
            if (textured) {
                // A mapping list shorter than the vertex list gives the missing vertices (0, 0).
                float u = k < mesh.uv_count ? mesh.uvs[2 * k] : 0.0f;
                float v = k < mesh.uv_count ? mesh.uvs[2 * k + 1] : 0.0f;
                glTexCoord2f(u * mesh.scale_s, v * mesh.scale_t);
            }
            glVertex3fv(mesh.vertices + 3 * k);
        }
    }
    glEnd();
}

// Where a model is read for its display list: the two particle models straight into the records
// the particle modes keep, so that neither is extracted a second time (an entry behind the solid
// stream's position would decode the archive from its start again); every other into the record
// each list is compiled from.
Mesh3ds& record_for_model(const char* entry_name) {
    ObjectResources& r = object_resources;
    if (strcmp(entry_name, particle_model_6_entry) == 0)
        return r.particle_mesh_6;
    if (strcmp(entry_name, particle_model_5_entry) == 0)
        return r.particle_mesh_5;
    return r.build_mesh;
}

// A particle mesh's sort, which reads and reorders its record alone: once the record's list is
// compiled (in file order), the sort runs on a read-ahead worker while the later models' lists
// compile; the load takes it at its end, where the bar's steps for it are taken as before.
void order_particle_faces(void* mesh) {
    order_faces_by_distance(static_cast<Mesh3ds*>(mesh));
}

void start_particle_sort(Mesh3ds* mesh) {
    if (!read_ahead_hand_over(order_particle_faces, mesh))
        order_particle_faces(mesh);
}

void finish_particle_sort(Mesh3ds* mesh) {
    read_ahead_take_work(order_particle_faces, mesh);
    step_for_sorted_faces(mesh->face_count);
}

}  // namespace

void load_layer_set(LayerSet* set, int n) {
    GLuint names[3];
    glGenTextures(3, names);
    set->bg = names[0];
    set->fg = names[1];
    set->msk = names[2];
    upload_layer_picture(set->msk, mask_picture, n);
    upload_layer_picture(set->fg, foreground_picture, n);
    upload_layer_picture(set->bg, background_picture, n);
    load_progress += layer_set_progress;
    pump_one_message();
}

GLuint compile_model_list(const Mesh3ds& mesh, GLuint texture) {
    GLint available_lights = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &available_lights);
    GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    record_lights(mesh, available_lights);
    record_material();
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    record_triangles(mesh, texture != 0);
    glEndList();
    return list;
}

GLuint build_model_list(Mesh3ds& mesh, const char* entry_name, GLuint* texture) {
    read_model_3ds(&mesh, entry_name);
    // The picture stays in the record until the next read drops it.
    *texture = mesh.texture.pixels ? upload_model_texture(mesh.texture) : 0;
    GLuint list = compile_model_list(mesh, *texture);
    load_progress += model_list_progress;
    pump_one_message();
    return list;
}

void object_load() {
    ObjectResources& r = object_resources;
    ObjectSelection selection = object_selection(loading_entries);
    unselected_missing = {};
    for (int n = 1; n <= layer_picture_count; ++n) {
        unselected_missing.loading_unselected = !selection.layer_sets[n];
        load_layer_set(&r.layer_sets[n], n);
    }
    unselected_missing.loading_unselected = false;
    for (const ObjectModelFile& model : object_model_files) {
        Mesh3ds& record = record_for_model(model.entry_name);
        r.model_lists[model.slot] =
            build_model_list(record, model.entry_name, &r.model_textures[model.slot]);
        if (&record != &r.build_mesh)
            start_particle_sort(&record);
        if (!selection.models[model.slot] && !last_model_report().found)
            unselected_missing.models++;
    }
    if (unselected_missing.pictures + unselected_missing.models > 0) {
        fprintf(stderr, "sarvenith: %s\n",
                unselected_missing_text(unselected_missing.pictures, unselected_missing.models)
                    .c_str());
    }
    // The particle models' records, kept from their lists' reads, with their faces sorted now
    // that the lists hold them in file order.
    finish_particle_sort(&r.particle_mesh_6);
    finish_particle_sort(&r.particle_mesh_5);
}

void object_announce_reads(const FxEntry* entries) {
    ObjectSelection selection = object_selection(entries);
    for (int n = 1; n <= layer_picture_count; ++n) {
        PictureVoice voice = selection.layer_sets[n] ? PictureVoice::said : PictureVoice::silent;
        for (const LayerPicture& picture : layer_pictures_in_load_order) {
            read_ahead_picture(layer_picture_name(picture, n).text,
                               PictureLayout{layer_side, layer_side, picture.bytes_per_pixel},
                               voice);
        }
    }
    for (const ObjectModelFile& model : object_model_files)
        read_ahead_model(model.entry_name);
}

void object_unload() {
    ObjectResources& r = object_resources;
    for (LayerSet& set : r.layer_sets) {
        GLuint names[3] = {set.bg, set.fg, set.msk};
        for (GLuint name : names) {
            if (name)
                glDeleteTextures(1, &name);
        }
    }
    for (int slot = 0; slot < object_slots; ++slot) {
        if (r.model_lists[slot])
            glDeleteLists(r.model_lists[slot], 1);
        if (r.model_textures[slot])
            glDeleteTextures(1, &r.model_textures[slot]);
    }
    release_model_3ds(&r.build_mesh);
    release_model_3ds(&r.particle_mesh_6);
    release_model_3ds(&r.particle_mesh_5);
    r = ObjectResources{};
    object_state_reset();
}
