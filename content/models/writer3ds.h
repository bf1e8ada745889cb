// Our 3DS writer: the chunks of the 3DS format that the player's reader understands (named
// object, triangle mesh with vertices, faces and mapping coordinates, one material with a texture
// map, lights with colours), in the order modelling packages write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A model as it is stored in the file: positions in file coordinates (the reader exchanges the
// second and third), faces counter-clockwise seen from outside.
struct ModelFile {
    struct Light {
        float position[3];
        float colour[3];  // red, green, blue, 0 to 1
    };
    std::string object_name;      // at most 19 bytes
    std::vector<float> vertices;  // x, y, z per vertex; at most 65535 vertices
    std::vector<uint16_t> faces;  // three vertex indices per face; at most 65535 faces
    std::vector<float> uvs;       // u, v per vertex, or empty for an untextured model
    std::string map_name;         // texture map file under "data\objects\"; empty: none
    float scale_s = 1;            // repeats of the map along u
    float scale_t = 1;            // and along v
    std::vector<Light> lights;
};

// The 3DS file of `model`. Throws std::invalid_argument naming the fault when the model does not
// fit the format (too many vertices or faces, an index beyond the vertices, a name too long).
std::vector<uint8_t> write_model_3ds(const ModelFile& model);
