// Hand-built 3DS chunk streams for the reader's tests and the fuzz target's seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace model3ds_chunks {

// Low byte first, and bits above the lowest 16 are dropped, so a value of 65537 is written as 1.
inline void put_u16(Bytes& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// The low half goes first, which keeps the whole value little-endian: 0x12345678 becomes 78 56 34
// 12.
inline void put_u32(Bytes& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

inline void put_float(Bytes& out, float value) {
    // The bit pattern is copied, not the number converted, so 1.0f is written as 00 00 80 3F.
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    put_u32(out, bits);
}

inline Bytes floats(std::initializer_list<float> values) {
    Bytes out;
    for (float value : values)
        put_float(out, value);
    return out;
}

// With `terminated` false the zero byte is left out, and the text runs straight into whatever
// bytes follow it.
inline Bytes name(const std::string& text, bool terminated = true) {
    Bytes out(text.begin(), text.end());
    if (terminated)
        out.push_back(0);
    return out;
}

// Bytes is an alias of a std::vector, so argument-dependent lookup does not find this operator;
// code outside the namespace has to bring it in with a using.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chunk: header, own data, then the sub-chunks; the length counts them all unless `length` is
// given (malformed files).
inline Bytes chunk(uint16_t id, const Bytes& data, const Bytes& children = {},
                   int64_t length = -1) {
    Bytes out;
    put_u16(out, id);
    // The 6 is the header itself, two bytes of id and four of length: three floats without
    // sub-chunks give 18. A `length` of 0 is written as given; only a negative one asks for the
    // sum.
    put_u32(out, length >= 0 ? uint32_t(length) : uint32_t(6 + data.size() + children.size()));
    return out + data + children;
}

// `claimed` changes only the count written; the coordinates and the chunk's length stay those of
// the real data.
inline Bytes vertex_list(std::initializer_list<float> coordinates, int claimed = -1) {
    Bytes data;
    put_u16(data, claimed >= 0 ? uint32_t(claimed) : uint32_t(coordinates.size() / 3));
    return chunk(0x4110, data + floats(coordinates));
}

// Indices are read in threes, so their number must be a multiple of three. Six indices give a
// count of 2 and 18 bytes of data, each face taking four 16-bit values.
inline Bytes face_list(std::vector<uint16_t> indices, const Bytes& children = {},
                       int claimed = -1) {
    Bytes data;
    put_u16(data, claimed >= 0 ? uint32_t(claimed) : uint32_t(indices.size() / 3));
    for (size_t i = 0; i < indices.size(); i += 3) {
        put_u16(data, indices[i]);
        put_u16(data, indices[i + 1]);
        put_u16(data, indices[i + 2]);
        put_u16(data, 7);  // flags
    }
    return chunk(0x4120, data, children);
}

inline Bytes mapping_list(std::initializer_list<float> coordinates) {
    Bytes data;
    put_u16(data, uint32_t(coordinates.size() / 2));
    return chunk(0x4140, data + floats(coordinates));
}

inline Bytes face_material(const std::string& material, std::vector<uint16_t> numbers) {
    Bytes data = name(material);
    put_u16(data, uint32_t(numbers.size()));
    for (uint16_t number : numbers)
        put_u16(data, number);
    return chunk(0x4130, data);
}

inline Bytes light(std::initializer_list<float> position, const Bytes& children = {}) {
    return chunk(0x4600, floats(position), children);
}

inline Bytes colour(float r, float g, float b) {
    return chunk(0x0010, floats({r, g, b}));
}

inline Bytes object(const std::string& object_name, const Bytes& children) {
    return chunk(0x4000, name(object_name), children);
}

inline Bytes mesh(const Bytes& children) {
    return chunk(0x4100, {}, children);
}

// A main chunk holding editor data.
inline Bytes file(const Bytes& editor_children) {
    return chunk(0x4D4D, {}, chunk(0x0002, floats({3})) + chunk(0x3D3D, {}, editor_children));
}

inline Bytes material(const Bytes& children) {
    return chunk(0xAFFF, {}, chunk(0xA000, name("Stone")) + children);
}

// `more` lands beside the name chunk, inside the map's own chunk.
inline Bytes texture_map(const std::string& map_name, const Bytes& more = {}) {
    return chunk(0xA200, {}, chunk(0xA300, name(map_name)) + more);
}

}  // namespace model3ds_chunks
