/*
 * Serialises one model into the bytes of a 3DS file, a tree of chunks that each start with a
 * 16-bit identifier and a 32-bit length. The model is checked in full before anything is written,
 * so the writing functions narrow counts to 16 bits without testing them again. They share one
 * ChunkWriter and append in file order, and chunks nest by the order of open and close calls. A
 * model that breaks a limit raises std::invalid_argument and yields no bytes.
 */
#include "content/models/writer3ds.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

// Chunk identifiers of the format.
enum : uint16_t {
    chunk_main = 0x4D4D,
    chunk_version = 0x0002,
    chunk_colour_float = 0x0010,
    chunk_editor = 0x3D3D,
    chunk_mesh_version = 0x3D3E,
    chunk_object = 0x4000,
    chunk_triangles = 0x4100,
    chunk_vertices = 0x4110,
    chunk_faces = 0x4120,
    chunk_face_material = 0x4130,
    chunk_mapping = 0x4140,
    chunk_light = 0x4600,
    chunk_material = 0xAFFF,
    chunk_material_name = 0xA000,
    chunk_texture_map = 0xA200,
    chunk_map_name = 0xA300,
    chunk_map_scale_v = 0xA354,
    chunk_map_scale_u = 0xA356,
};

constexpr size_t max_name_length = 19;  // names are read into 20 bytes with their terminator
constexpr size_t max_count = 0xFFFF;

// Writes chunks into one buffer; open() leaves room for a header that close() fills in.
class ChunkWriter {
public:
    // Remembers the header's offset rather than a pointer, since the buffer may move as it grows.
    // The zero length holds the place until the matching close().
    void open(uint16_t id) {
        starts_.push_back(bytes_.size());
        u16(id);
        u32(0);
    }
    // Ends the innermost open chunk. Its length runs from its own header to the end of the buffer,
    // so it counts the 6 header bytes and every chunk nested inside: a lone u32 gives 6 + 4 = 10.
    // Each open() needs exactly one close(), children before parents.
    void close() {
        size_t start = starts_.back();
        starts_.pop_back();
        uint32_t length = uint32_t(bytes_.size() - start);
        std::memcpy(&bytes_[start + 2], &length, 4);  // little-endian hosts only, checked below
    }
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    void f32(float v) { put(&v, 4); }
    // The extra byte is the terminating zero that c_str() supplies, so an empty name still takes
    // one byte.
    void name(const std::string& text) { put(text.c_str(), text.size() + 1); }
    // Moves the buffer out, so call it last, once every chunk is closed.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    void put(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<uint8_t> bytes_;
    std::vector<size_t> starts_;
};

static_assert(std::endian::native == std::endian::little, "the writer stores its host's bytes");

void check_name(const std::string& text, const char* what) {
    // A zero byte inside the text would end the name early for a reader and leave the rest to be
    // taken as data.
    if (text.size() > max_name_length || text.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string(what) + " \"" + text +
                                    "\" does not fit a 3DS name (at most 19 bytes)");
}

void check_model(const ModelFile& model) {
    check_name(model.object_name, "object name");
    check_name(model.map_name, "map name");
    size_t vertex_count = model.vertices.size() / 3;
    if (model.vertices.size() % 3 || vertex_count > max_count)
        throw std::invalid_argument(model.object_name + ": " + std::to_string(vertex_count) +
                                    " vertices, at most 65535 fit");
    if (model.faces.size() % 3 || model.faces.size() / 3 > max_count)
        throw std::invalid_argument(model.object_name + ": " +
                                    std::to_string(model.faces.size() / 3) +
                                    " faces, at most 65535 fit");
    for (uint16_t index : model.faces)
        if (index >= vertex_count)
            throw std::invalid_argument(model.object_name + ": face index " +
                                        std::to_string(index) + " beyond the vertices");
    // No mapping at all is allowed; otherwise there are two floats per vertex, so 4 vertices need
    // 8.
    if (!model.uvs.empty() && model.uvs.size() != vertex_count * 2)
        throw std::invalid_argument(model.object_name + ": one mapping pair per vertex needed");
}

// Called only for textured models. The material borrows the object's name, and write_mesh repeats
// that name to tie the faces to it.
void write_material(ChunkWriter& out, const ModelFile& model) {
    out.open(chunk_material);
    out.open(chunk_material_name);
    out.name(model.object_name);
    out.close();
    out.open(chunk_texture_map);
    out.open(chunk_map_name);
    out.name(model.map_name);
    out.close();
    out.open(chunk_map_scale_v);
    out.f32(model.scale_t);
    out.close();
    out.open(chunk_map_scale_u);
    out.f32(model.scale_s);
    out.close();
    out.close();
    out.close();
}

// Each light is an object of its own, as modelling packages store them.
void write_light(ChunkWriter& out, const ModelFile::Light& light, int number) {
    out.open(chunk_object);
    out.name("light" + std::to_string(number));
    out.open(chunk_light);
    for (float p : light.position)
        out.f32(p);
    out.open(chunk_colour_float);
    for (float c : light.colour)
        out.f32(c);
    out.close();
    out.close();
    out.close();
}

void write_mesh(ChunkWriter& out, const ModelFile& model) {
    out.open(chunk_object);
    out.name(model.object_name);
    out.open(chunk_triangles);
    out.open(chunk_vertices);
    out.u16(uint16_t(model.vertices.size() / 3));
    for (float v : model.vertices)
        out.f32(v);
    out.close();
    if (!model.uvs.empty()) {
        out.open(chunk_mapping);
        out.u16(uint16_t(model.uvs.size() / 2));
        for (float v : model.uvs)
            out.f32(v);
        out.close();
    }
    uint16_t face_count = uint16_t(model.faces.size() / 3);
    // Stays open past the face list because the material assignment nests inside it. Two
    // untextured faces give 6 + 2 + 2 * 8 = 24 bytes.
    out.open(chunk_faces);
    out.u16(face_count);
    for (size_t f = 0; f < face_count; ++f) {
        for (int k = 0; k < 3; ++k)
            out.u16(model.faces[f * 3 + k]);
        out.u16(0x0007);  // all three edges visible
    }
    if (!model.map_name.empty()) {
        out.open(chunk_face_material);
        out.name(model.object_name);
        out.u16(face_count);
        // Lists every face index in turn, so the single material covers the whole mesh.
        for (uint16_t f = 0; f < face_count; ++f)
            out.u16(f);
        out.close();
    }
    out.close();
    out.close();
    out.close();
}

}  // namespace

std::vector<uint8_t> write_model_3ds(const ModelFile& model) {
    check_model(model);
    ChunkWriter out;
    out.open(chunk_main);
    out.open(chunk_version);
    out.u32(3);
    out.close();
    out.open(chunk_editor);
    out.open(chunk_mesh_version);
    out.u32(3);
    out.close();
    if (!model.map_name.empty())
        write_material(out, model);
    // Lights before the mesh: every named object sets the reader's object name, and the mesh's
    // name is the one to keep.
    for (size_t i = 0; i < model.lights.size(); ++i)
        write_light(out, model.lights[i], int(i));
    write_mesh(out, model);
    out.close();
    out.close();
    return out.take();
}
