// 3DS models read from the archive into plain records: the vertices, triangles and mapping
// coordinates of the mesh, the texture picture of its material, its lights and its camera, and a
// normal for every vertex.
//
// Positions are stored with the file's second and third coordinates exchanged (x, z, y), which
// mirrors the model: effects that draw models take clockwise faces as front faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/images.h"

constexpr int model_name_size = 20;  // names in 3DS files: at most 20 bytes
constexpr int model_light_slots = 32;

struct Light3ds {
    float position[3];  // axes exchanged like the vertices
    float colour[3];    // red, green, blue as stored
};

struct Mesh3ds {
    char object_name[model_name_size];  // not always zero-terminated: a 20-byte name fills it
    uint32_t vertex_count;              // entries in vertices and in normals
    uint32_t face_count;                // entries in faces
    uint32_t uv_count;                  // entries in uvs
    float* vertices;                    // vertex_count x (x, y, z), a zeroed block
    float* normals;                     // vertex_count x (x, y, z)
    uint16_t* faces;                    // face_count x 3 vertex indices
    float* uvs;                         // uv_count x (u, v)
    RgbPicture texture;                 // pixels null when the model has no texture map
    float scale_s;                      // factor of the first texture coordinate (chunk 0xA356)
    float scale_t;                      // factor of the second (chunk 0xA354)
    float camera_position[3];
    float camera_target[3];
    float camera_lens;
    Light3ds lights[model_light_slots];
    uint32_t light_count;  // completed lights, at most model_light_slots
};

// Reads the archive entry `entry_name` of data.dat into `mesh` and computes its normals. The record
// (all zero before its first read) is started afresh, its previous blocks given back, except
// scale_s and scale_t, which keep the values of the previous read into the same record. A missing
// entry leaves an empty record.
//
// Malformed files never make the reader touch memory outside the bytes and the record's blocks:
// a chunk length below 6, or a chunk, name or list that runs past the end, ends the walk (what
// was read whole before stays; the list that does not fit is not kept, and the report says the
// file is cut short); a name without a zero in its 20 bytes keeps those 20 and is skipped to its
// zero within the chunk; lights beyond the 32 slots are not kept; faces that name a vertex beyond
// vertex_count are removed before the normals are made.
void read_model_3ds(Mesh3ds* mesh, const char* entry_name);

// Gives back every block of the record and leaves it all zero, as before its first read.
void release_model_3ds(Mesh3ds* mesh);

// The same walk over model bytes already in memory (tests, fuzzing and the production check).
void read_model_3ds_bytes(Mesh3ds* mesh, const unsigned char* bytes, size_t count);

// Fills normals from vertices and faces (every face index below vertex_count): the mean of the
// unit normals of the faces that share each vertex. A face without area adds nothing; a vertex
// that no face with an area uses gets (0, 0, 0).
void compute_vertex_normals(Mesh3ds* mesh);

// What the walk read apart from the record, for the production check.
struct ModelReport {
    bool found;              // the bytes were there: read_model_3ds found the entry
    bool camera_read;        // a camera chunk was read
    uint32_t dropped_faces;  // faces removed for out-of-range vertex indices
    // The walk stopped before the end of the bytes (a chunk, name or list runs past the end, a
    // chunk length is below 6, a partial chunk header is left over), or a chunk claims more bytes
    // than the file holds: the file is cut short or is no 3DS file, and its mesh may be partial.
    bool cut_short;
    size_t stopped_at;  // where the walk stopped: the start of the chunk it could not read
    size_t byte_count;  // the bytes of the file
    char map_name[model_name_size + 1];  // the last map file name read, zero-terminated; empty if
                                         // none
};
// The report of the last read_model_3ds / read_model_3ds_bytes call.
const ModelReport& last_model_report();

// ---- The steps of a read, which the read-ahead (assets/read_ahead.h) spreads over threads: the
// extraction of the model and of the maps it names, with the walk between them that finds their
// names (the extractor's one user at a time); the maps decoded and the normals made (any thread);
// the delivery into the caller's record, with the maps' lines on stderr (the loader's thread).
struct ModelRead {
    Mesh3ds mesh{};  // as the walk left it, from an all-zero record
    ModelReport report{};
    bool scale_s_read = false;  // the file set scale_s; otherwise the caller's record keeps its own
    bool scale_t_read = false;
    std::vector<std::string>
        map_names;  // entry names of the maps, in the order the file names them
    std::vector<PictureBytes> map_bytes;  // each extracted
    std::vector<DecodedPicture> maps;     // each decoded, once finish_model has run
};
ModelRead extract_and_walk_model(const char* entry_name);
void finish_model(ModelRead* read);
// As read_model_3ds into `mesh` leaves it, and last_model_report() the read's report.
void deliver_model(Mesh3ds* mesh, ModelRead read);
// Gives back every block a read holds that was not delivered.
void release_model_read(ModelRead* read);
