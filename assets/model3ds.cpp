#include "assets/model3ds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "assets/read_ahead.h"
#include "platform/blocks.h"

// The chunk ids the walk understands; every other chunk is skipped with its sub-chunks.
enum ChunkId : uint16_t {
    chunk_main = 0x4D4D,
    chunk_version = 0x0002,
    chunk_editor = 0x3D3D,
    chunk_named_object = 0x4000,
    chunk_triangle_mesh = 0x4100,
    chunk_vertex_list = 0x4110,
    chunk_face_list = 0x4120,
    chunk_face_material = 0x4130,
    chunk_mapping_list = 0x4140,
    chunk_light = 0x4600,
    chunk_colour = 0x0010,
    chunk_camera = 0x4700,
    chunk_material = 0xAFFF,
    chunk_material_name = 0xA000,
    chunk_texture_map = 0xA200,
    chunk_map_file_name = 0xA300,
    chunk_map_scale_t = 0xA354,
    chunk_map_scale_s = 0xA356,
};

constexpr uint32_t chunk_header_size = 6;
static const char texture_folder[] = "data\\objects\\";

// The walk over one file: its bytes and the read position. A thread reads one file at a time (the
// read-ahead walks models on its extracting thread while the loader's thread may walk another).
struct ModelReader {
    const unsigned char* bytes;
    size_t count;
    size_t cursor;
    size_t chunk_end;      // where the chunk being handled ends (clamped to count)
    Light3ds spare_light;  // where lights beyond the slots are read, then forgotten
    ModelReport report;
    bool scale_s_read;                   // the file set scale_s (else the record keeps its own)
    bool scale_t_read;                   // and scale_t
    std::vector<std::string> map_names;  // the texture maps named, as entry names, in file order
};
static thread_local ModelReader reader;

const ModelReport& last_model_report() {
    return reader.report;
}

// ---- Reading from the bytes: every read first checks that it fits -------------------------------

static bool fits(size_t size) {
    return size <= reader.count - reader.cursor;
}

static uint16_t take_u16() {
    const unsigned char* p = reader.bytes + reader.cursor;
    reader.cursor += 2;
    return uint16_t(p[0] | p[1] << 8);
}

static uint32_t take_u32() {
    const unsigned char* p = reader.bytes + reader.cursor;
    reader.cursor += 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static float take_float() {
    uint32_t bits = take_u32();
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// A position as stored in the record: the file's second and third coordinates exchanged.
static void take_position(float* out) {
    float x = take_float();
    float y = take_float();
    float z = take_float();
    out[0] = x;
    out[1] = z;
    out[2] = y;
}

// The rest of a name longer than 20 bytes: up to and including its zero, or to the chunk's end.
static void skip_rest_of_name() {
    while (reader.cursor < reader.chunk_end)
        if (reader.bytes[reader.cursor++] == 0)
            return;
}

// A name: bytes up to and including a zero, or its first 20 bytes when it is longer. A longer name
// (today's exporters write "defaultobject_default..." and the like) is skipped up to and including
// its zero within the chunk, so that the walk goes on with the chunk's sub-chunks rather than
// inside the name. False when the bytes end before 20 bytes; nothing is stored then.
static bool take_name(char* out) {
    size_t limit = reader.count - reader.cursor;
    size_t length = 0;
    while (length < size_t(model_name_size)) {
        if (length == limit)
            return false;
        if (reader.bytes[reader.cursor + length++] == 0)
            break;
    }
    memcpy(out, reader.bytes + reader.cursor, length);
    reader.cursor += length;
    if (out[length - 1] != 0)
        skip_rest_of_name();
    return true;
}

// ---- The record's blocks ------------------------------------------------------------------------

static void drop_vertices(Mesh3ds* mesh) {
    size_t size = size_t(mesh->vertex_count) * 3 * sizeof(float);
    free_block(mesh->vertices, size);
    free_block(mesh->normals, size);
    mesh->vertices = nullptr;
    mesh->normals = nullptr;
    mesh->vertex_count = 0;
}

static void drop_faces(Mesh3ds* mesh) {
    free_block(mesh->faces, size_t(mesh->face_count) * 3 * sizeof(uint16_t));
    mesh->faces = nullptr;
    mesh->face_count = 0;
}

static void drop_uvs(Mesh3ds* mesh) {
    free_block(mesh->uvs, size_t(mesh->uv_count) * 2 * sizeof(float));
    mesh->uvs = nullptr;
    mesh->uv_count = 0;
}

static void drop_texture_picture(RgbPicture* texture) {
    free_block(texture->pixels, size_t(texture->width) * texture->height * 3);
    *texture = RgbPicture{0, 0, nullptr};
}

static void drop_texture(Mesh3ds* mesh) {
    drop_texture_picture(&mesh->texture);
}

// Step 3 of a read: everything but the two map scales starts afresh.
static void start_record(Mesh3ds* mesh) {
    drop_vertices(mesh);
    drop_faces(mesh);
    drop_uvs(mesh);
    drop_texture(mesh);
    float scale_s = mesh->scale_s;
    float scale_t = mesh->scale_t;
    *mesh = Mesh3ds{};
    mesh->scale_s = scale_s;
    mesh->scale_t = scale_t;
}

void release_model_3ds(Mesh3ds* mesh) {
    drop_vertices(mesh);
    drop_faces(mesh);
    drop_uvs(mesh);
    drop_texture(mesh);
    *mesh = Mesh3ds{};
}

// ---- The chunks that carry data: false when their data runs past the end ------------------------

static bool read_vertex_list(Mesh3ds* mesh) {
    if (!fits(2))
        return false;
    uint16_t n = take_u16();
    if (!fits(size_t(n) * 3 * 4))
        return false;
    drop_vertices(mesh);
    size_t size = size_t(n) * 3 * sizeof(float);
    mesh->vertices = static_cast<float*>(alloc_zeroed(size));
    mesh->normals = static_cast<float*>(alloc_zeroed(size));
    mesh->vertex_count = n;
    for (uint32_t v = 0; v < n; ++v)
        take_position(mesh->vertices + v * 3);
    return true;
}

static bool read_face_list(Mesh3ds* mesh) {
    if (!fits(2))
        return false;
    uint16_t n = take_u16();
    if (!fits(size_t(n) * 4 * 2))
        return false;
    drop_faces(mesh);
    mesh->faces = static_cast<uint16_t*>(alloc_zeroed(size_t(n) * 3 * sizeof(uint16_t)));
    mesh->face_count = n;
    for (uint32_t f = 0; f < n; ++f) {
        for (int corner = 0; corner < 3; ++corner)
            mesh->faces[f * 3 + corner] = take_u16();
        take_u16();  // the face's flags, not kept
    }
    return true;
}

static bool read_face_material() {
    char name[model_name_size];
    if (!take_name(name) || !fits(2))
        return false;
    uint16_t n = take_u16();
    if (!fits(size_t(n) * 2))
        return false;
    reader.cursor += size_t(n) * 2;  // the face numbers, not kept
    return true;
}

static bool read_mapping_list(Mesh3ds* mesh) {
    if (!fits(2))
        return false;
    uint16_t n = take_u16();
    if (!fits(size_t(n) * 2 * 4))
        return false;
    drop_uvs(mesh);
    mesh->uvs = static_cast<float*>(alloc_zeroed(size_t(n) * 2 * sizeof(float)));
    mesh->uv_count = n;
    for (uint32_t i = 0; i < size_t(n) * 2; ++i)
        mesh->uvs[i] = take_float();
    return true;
}

// The slot the next light fills; past the last slot, a spare that is never counted.
static Light3ds* open_light(Mesh3ds* mesh) {
    return mesh->light_count < uint32_t(model_light_slots) ? &mesh->lights[mesh->light_count]
                                                           : &reader.spare_light;
}

static bool read_light(Mesh3ds* mesh) {
    if (!fits(3 * 4))
        return false;
    take_position(open_light(mesh)->position);
    return true;
}

// The colour completes the open light.
static bool read_colour(Mesh3ds* mesh) {
    if (!fits(3 * 4))
        return false;
    float* colour = open_light(mesh)->colour;
    for (int c = 0; c < 3; ++c)
        colour[c] = take_float();
    if (mesh->light_count < uint32_t(model_light_slots))
        mesh->light_count++;
    return true;
}

static bool read_camera(Mesh3ds* mesh) {
    if (!fits(8 * 4))
        return false;
    take_position(mesh->camera_position);
    take_position(mesh->camera_target);
    take_float();  // the bank angle, not kept
    mesh->camera_lens = take_float();
    reader.report.camera_read = true;
    return true;
}

static bool read_map_file_name() {
    char name[model_name_size];
    if (!take_name(name))
        return false;
    size_t length = strnlen(name, sizeof name);  // a name of 20 bytes has no terminator
    memcpy(reader.report.map_name, name, length);
    reader.report.map_name[length] = 0;
    // The picture is loaded once the walk is over (it reads the archive, the walk only the
    // bytes): every map named is loaded in turn, each in place of the one before.
    reader.map_names.push_back(std::string(texture_folder) + reader.report.map_name);
    return true;
}

static bool read_scale(float* scale, bool* read) {
    if (!fits(4))
        return false;
    *scale = take_float();
    *read = true;
    return true;
}

// Handles one chunk whose header has been read. False ends the walk.
static bool read_chunk(Mesh3ds* mesh, uint16_t id, uint32_t length) {
    char dropped_name[model_name_size];
    switch (id) {
        case chunk_main:
        case chunk_editor:
        case chunk_triangle_mesh:
        case chunk_material:
        case chunk_texture_map:
            return true;  // entered: its sub-chunks follow
        case chunk_version:
            if (!fits(4))
                return false;
            reader.cursor += 4;
            return true;
        case chunk_named_object:
            return take_name(mesh->object_name);
        case chunk_material_name:
            return take_name(dropped_name);
        case chunk_vertex_list:
            return read_vertex_list(mesh);
        case chunk_face_list:
            return read_face_list(mesh);
        case chunk_face_material:
            return read_face_material();
        case chunk_mapping_list:
            return read_mapping_list(mesh);
        case chunk_light:
            return read_light(mesh);
        case chunk_colour:
            return read_colour(mesh);
        case chunk_camera:
            return read_camera(mesh);
        case chunk_map_file_name:
            return read_map_file_name();
        case chunk_map_scale_t:
            return read_scale(&mesh->scale_t, &reader.scale_t_read);
        case chunk_map_scale_s:
            return read_scale(&mesh->scale_s, &reader.scale_s_read);
        default:
            if (!fits(length - chunk_header_size))
                return false;
            reader.cursor += length - chunk_header_size;
            return true;
    }
}

// The flat walk: chunks one after another, entering the ones the table enters. A chunk length
// below the header's own size, or data that runs past the end, ends the walk; what was read whole
// before stays, and the report says where the walk stopped. Entered chunks are not skipped by
// their length, but a length that reaches past the end still shows a file that was cut short.
static void walk_chunks(Mesh3ds* mesh) {
    uint64_t claimed_end = 0;
    while (fits(chunk_header_size)) {
        size_t chunk_start = reader.cursor;
        uint16_t id = take_u16();
        uint32_t length = take_u32();
        claimed_end = std::max(claimed_end, uint64_t(chunk_start) + length);
        reader.chunk_end =
            length <= reader.count - chunk_start ? chunk_start + length : reader.count;
        if (length < chunk_header_size || !read_chunk(mesh, id, length)) {
            reader.report.cut_short = true;
            reader.report.stopped_at = chunk_start;
            return;
        }
    }
    reader.report.stopped_at = reader.cursor;
    reader.report.cut_short = reader.cursor < reader.count || claimed_end > reader.count;
}

// Faces that name a vertex the record does not have are removed, so that nothing that draws or
// sorts the faces reads beyond the vertices; the kept faces stay in their order.
static void drop_faces_out_of_range(Mesh3ds* mesh) {
    uint32_t kept = 0;
    for (uint32_t f = 0; f < mesh->face_count; ++f) {
        const uint16_t* face = mesh->faces + f * 3;
        if (face[0] < mesh->vertex_count && face[1] < mesh->vertex_count &&
            face[2] < mesh->vertex_count)
            kept++;
    }
    uint32_t dropped = mesh->face_count - kept;
    if (dropped == 0)
        return;
    auto* faces = static_cast<uint16_t*>(alloc_zeroed(size_t(kept) * 3 * sizeof(uint16_t)));
    uint32_t next = 0;
    for (uint32_t f = 0; f < mesh->face_count; ++f) {
        const uint16_t* face = mesh->faces + f * 3;
        if (face[0] < mesh->vertex_count && face[1] < mesh->vertex_count &&
            face[2] < mesh->vertex_count)
            memcpy(faces + size_t(next++) * 3, face, 3 * sizeof(uint16_t));
    }
    drop_faces(mesh);
    mesh->faces = faces;
    mesh->face_count = kept;
    reader.report.dropped_faces = dropped;
}

// The walk of a read: the record started afresh (the scales kept), the chunks, the faces out of
// range dropped. The maps it names are in reader.map_names; the normals are not made yet.
static void walk_model_bytes(Mesh3ds* mesh, const unsigned char* bytes, size_t count) {
    reader.bytes = bytes;
    reader.count = bytes ? count : 0;
    reader.cursor = 0;
    reader.report = ModelReport{};
    reader.report.found = true;
    reader.report.byte_count = reader.count;
    reader.scale_s_read = reader.scale_t_read = false;
    reader.map_names.clear();
    start_record(mesh);
    walk_chunks(mesh);
    drop_faces_out_of_range(mesh);
    reader.bytes = nullptr;
    reader.count = 0;
}

void read_model_3ds_bytes(Mesh3ds* mesh, const unsigned char* bytes, size_t count) {
    walk_model_bytes(mesh, bytes, count);
    for (const std::string& map : reader.map_names) {
        drop_texture(mesh);
        load_archive_picture(&mesh->texture, map.c_str());
    }
    compute_vertex_normals(mesh);
}

void read_model_3ds(Mesh3ds* mesh, const char* entry_name) {
    ModelRead read;
    if (read_ahead_take_model(entry_name, &read)) {
        deliver_model(mesh, std::move(read));
        return;
    }
    read_ahead_wait_for_extractor();
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    bool found = archive_extract(&bytes, &count, entry_name, archive_file_name, "") == 1;
    read_model_3ds_bytes(mesh, bytes, count);  // a missing entry gives no bytes: an empty record
    reader.report.found = found;
    free(bytes);
}

ModelRead extract_and_walk_model(const char* entry_name) {
    ModelRead read;
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    bool found = archive_extract(&bytes, &count, entry_name, archive_file_name, "") == 1;
    walk_model_bytes(&read.mesh, bytes, count);
    free(bytes);
    read.report = reader.report;
    read.report.found = found;
    read.scale_s_read = reader.scale_s_read;
    read.scale_t_read = reader.scale_t_read;
    read.map_names = std::move(reader.map_names);
    reader.map_names.clear();
    for (const std::string& map : read.map_names)
        read.map_bytes.push_back(extract_picture(map.c_str(), PictureVoice::said));
    return read;
}

void finish_model(ModelRead* read) {
    for (PictureBytes& map : read->map_bytes)
        read->maps.push_back(decode_picture(std::move(map), model_picture_layout));
    read->map_bytes.clear();
    compute_vertex_normals(&read->mesh);
}

void deliver_model(Mesh3ds* mesh, ModelRead read) {
    float scale_s = read.scale_s_read ? read.mesh.scale_s : mesh->scale_s;
    float scale_t = read.scale_t_read ? read.mesh.scale_t : mesh->scale_t;
    release_model_3ds(mesh);
    *mesh = read.mesh;
    read.mesh = Mesh3ds{};
    mesh->scale_s = scale_s;
    mesh->scale_t = scale_t;
    for (size_t i = 0; i < read.maps.size(); ++i) {
        drop_texture(mesh);
        deliver_model_picture(&mesh->texture, read.map_names[i].c_str(), read.maps[i]);
    }
    reader.report = read.report;
}

void release_model_read(ModelRead* read) {
    release_model_3ds(&read->mesh);
    for (PictureBytes& map : read->map_bytes)
        free(map.bytes);
    for (DecodedPicture& map : read->maps) {
        RgbPicture picture{map.report.found.width, map.report.found.height, map.pixels};
        drop_texture_picture(&picture);
    }
    *read = ModelRead{};
}

void compute_vertex_normals(Mesh3ds* mesh) {
    uint32_t vertex_count = mesh->vertex_count;
    auto* counters = static_cast<uint32_t*>(alloc_zeroed(size_t(vertex_count) * sizeof(uint32_t)));
    for (uint32_t i = 0; i < vertex_count * 3; ++i)
        mesh->normals[i] = 0;
    const float* positions = mesh->vertices;
    for (uint32_t f = 0; f < mesh->face_count; ++f) {
        const uint16_t* face = mesh->faces + f * 3;
        const float* p = positions + face[0] * 3;
        const float* q = positions + face[1] * 3;
        const float* r = positions + face[2] * 3;
        float e1[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        float e2[3] = {p[0] - r[0], p[1] - r[1], p[2] - r[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        float length_squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // A face without area has no direction: it adds nothing and is not counted, rather than
        // spreading a division by zero into its corners.
        if (!(length_squared > 0))
            continue;
        float inverse = 1.0f / std::sqrt(length_squared);
        for (int c = 0; c < 3; ++c)
            n[c] *= inverse;
        for (int corner = 0; corner < 3; ++corner) {
            float* normal = mesh->normals + face[corner] * 3;
            for (int c = 0; c < 3; ++c)
                normal[c] += n[c];
            counters[face[corner]]++;
        }
    }
    // The mean of the unit normals, not made unit length again. A vertex no face uses keeps
    // (0, 0, 0).
    for (uint32_t v = 0; v < vertex_count; ++v) {
        if (counters[v] == 0)
            continue;
        float count = float(counters[v]);
        for (int c = 0; c < 3; ++c)
            mesh->normals[v * 3 + c] /= count;
    }
    free_block(counters, size_t(vertex_count) * sizeof(uint32_t));
}
