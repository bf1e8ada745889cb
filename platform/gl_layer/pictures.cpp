// Textures and pixels: texture objects, their images in the few layouts GL 1.1 takes and WebGL
// does not (luminance, the numbered internal formats, unsigned ints) turned into bytes the real
// GL takes, copies from the frame, the read-back; and the queries, the finish, and the layer's one
// state, forgotten with the context.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gl_layer/gl_layer.h"
#include "platform/gl_layer/layer_state.h"

namespace gl_layer {

State state;

namespace {

int channels_of(GLenum format) {
    switch (format) {
        case GL_LUMINANCE:
            return 1;
        case GL_LUMINANCE_ALPHA:
            return 2;
        case GL_RGB:
            return 3;
        default:
            return 4;
    }
}

// The format the real GL keeps a texture of `internal_format` in: colour with or without alpha
// (a luminance texture is grey colour, alpha one, as GL 1.1 samples it).
GLenum kept_format(int internal_format) {
    switch (internal_format) {
        case 2:
        case 4:
        case GL_RGBA:
        case GL_LUMINANCE_ALPHA:
            return GL_RGBA;
        default:
            return GL_RGB;
    }
}

// The web build keeps grey pictures grey (WebGL has luminance textures, a third of the bytes to
// upload; they sample as grey colour with alpha one, as GL 1.1's do); a core profile has none.
GLenum kept_format(int internal_format, GLenum format, GLenum type) {
    GLenum kept = kept_format(internal_format);
#ifdef __EMSCRIPTEN__
    if (kept == GL_RGB && format == GL_LUMINANCE && type == GL_UNSIGNED_BYTE &&
        (internal_format == 1 || internal_format == GL_LUMINANCE))
        return GL_LUMINANCE;
#else
    (void)format;
    (void)type;
#endif
    return kept;
}

int kept_channels(GLenum kept) {
    return kept == GL_RGBA ? 4 : kept == GL_RGB ? 3 : 1;
}

size_t row_stride(int width, int bytes_per_pixel, int alignment) {
    size_t row = size_t(width) * bytes_per_pixel;
    return (row + alignment - 1) / alignment * alignment;
}

// One component of the source as a byte: bytes as they are, unsigned ints by their top byte
// (GL's normalisation of 2^32 - 1 to 1, rounded as it rounds to 8 bits).
uint8_t component(const uint8_t* row, int index, GLenum type) {
    if (type == GL_UNSIGNED_INT) {
        uint32_t value;
        std::memcpy(&value, row + 4 * size_t(index), 4);
        return uint8_t((uint64_t(value) * 255 + 0x7FFFFFFF) / 0xFFFFFFFFu);
    }
    return row[index];
}

void grey_to_rgb(const uint8_t* row, int width, uint8_t* out) {
    for (int x = 0; x < width; ++x, out += 3)
        out[0] = out[1] = out[2] = row[x];
}

// True when the picture is bytes in the kept format already, rows packed: it goes to the real GL
// as it is.
bool kept_as_given(int width, GLenum format, GLenum type, GLenum kept) {
    int from = channels_of(format);
    return type == GL_UNSIGNED_BYTE && from == kept_channels(kept) &&
           row_stride(width, from, state.unpack_alignment) == size_t(width) * from;
}

// The picture in the kept format, rows packed.
std::vector<uint8_t> converted(int width, int height, GLenum format, GLenum type,
                               const void* pixels, GLenum kept) {
    int from = channels_of(format), to = kept_channels(kept);
    int component_bytes = type == GL_UNSIGNED_INT ? 4 : 1;
    size_t stride = row_stride(width, from * component_bytes, state.unpack_alignment);
    std::vector<uint8_t> out(size_t(width) * height * to);
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = source + y * stride;
        if (from == 1 && to == 3 && type == GL_UNSIGNED_BYTE) {
            grey_to_rgb(row, width, &out[size_t(y) * width * 3]);  // the pictures' common case
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint8_t c[4] = {0, 0, 0, 255};
            if (from <= 2) {
                c[0] = c[1] = c[2] = component(row, x * from, type);
                if (from == 2)
                    c[3] = component(row, x * from + 1, type);
            } else {
                for (int i = 0; i < from; ++i)
                    c[i] = component(row, x * from + i, type);
            }
            std::memcpy(&out[(size_t(y) * width + x) * to], c, size_t(to));
        }
    }
    return out;
}

}  // namespace

}  // namespace gl_layer

using namespace gl_layer;

void gl_layer_context_lost() {
    state = {};
}

void gl_layer_GenTextures(int count, unsigned int* names) {
    make_ready();
    glGenTextures(count, names);
}

void gl_layer_DeleteTextures(int count, const unsigned int* names) {
    for (int i = 0; i < count; ++i) {
        if (names[i] == state.attributes.bound_texture)
            state.attributes.bound_texture = 0;
    }
    glDeleteTextures(count, names);
}

void gl_layer_BindTexture(unsigned int target, unsigned int name) {
    if (recorded([=] { gl_layer_BindTexture(target, name); }))
        return;
    make_ready();
    state.attributes.bound_texture = name;
    state.attributes_changed = true;
    glBindTexture(GL_TEXTURE_2D, name);
}

void gl_layer_TexParameteri(unsigned int target, unsigned int name, int param) {
    if (recorded([=] { gl_layer_TexParameteri(target, name, param); }))
        return;
    if (param == GL_CLAMP)
        param = GL_CLAMP_TO_EDGE;  // the same for the unbordered textures drawn here
    glTexParameteri(GL_TEXTURE_2D, name, param);
}

void gl_layer_TexEnvi(unsigned int, unsigned int name, int param) {
    if (recorded([=] { gl_layer_TexEnvi(0, name, param); }))
        return;
    if (name == GL_TEXTURE_ENV_MODE) {
        state.attributes.texture_env_mode = GLenum(param);
        state.attributes_changed = true;
    }
}

void gl_layer_TexImage2D(unsigned int target, int level, int internal_format, int width, int height,
                         int border, unsigned int format, unsigned int type, const void* pixels) {
    if (recorded([=] {
            gl_layer_TexImage2D(target, level, internal_format, width, height, border, format, type,
                                nullptr);
        }))
        return;
    make_ready();
    GLenum kept = kept_format(internal_format, format, type);
    std::vector<uint8_t> bytes;
    if (pixels && !kept_as_given(width, format, type, kept)) {
        bytes = converted(width, height, format, type, pixels, kept);
        pixels = bytes.data();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, level, GLint(kept), width, height, 0, kept, GL_UNSIGNED_BYTE,
                 pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, state.unpack_alignment);
}

void gl_layer_CopyTexImage2D(unsigned int, int level, unsigned int internal_format, int x, int y,
                             int width, int height, int) {
    make_ready();
    GLenum kept = kept_format(int(internal_format));
#ifdef __EMSCRIPTEN__
    // The canvas has no alpha channel, and WebGL copies none into a texture that wants one.
    kept = GL_RGB;
#endif
    glCopyTexImage2D(GL_TEXTURE_2D, level, kept, x, y, width, height, 0);
}

void gl_layer_CopyTexSubImage2D(unsigned int, int level, int x_offset, int y_offset, int x, int y,
                                int width, int height) {
    make_ready();
    glCopyTexSubImage2D(GL_TEXTURE_2D, level, x_offset, y_offset, x, y, width, height);
}

void gl_layer_PixelStorei(unsigned int name, int param) {
    if (name == GL_UNPACK_ALIGNMENT)
        state.unpack_alignment = param;
    else if (name == GL_PACK_ALIGNMENT)
        state.pack_alignment = param;
}

// Read as RGBA bytes, the one layout every real GL reads, then laid out as asked.
void gl_layer_ReadPixels(int x, int y, int width, int height, unsigned int format, unsigned int,
                         void* pixels) {
    make_ready();
    int to = format == GL_RGBA ? 4 : 3;
    size_t stride = row_stride(width, to, state.pack_alignment);
    auto* out = static_cast<uint8_t*>(pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (to == 4 && stride == size_t(width) * 4) {  // already the layout asked for: no copy
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
        return;
    }
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column)
            std::memcpy(out + row * stride + size_t(column) * to,
                        &rgba[(size_t(row) * width + column) * 4], size_t(to));
    }
}

void gl_layer_GetIntegerv(unsigned int name, int* params) {
    const Attributes& a = state.attributes;
    switch (name) {
        case GL_MATRIX_MODE:
            *params = int(a.matrix_mode);
            break;
        case GL_TEXTURE_BINDING_2D:
            *params = int(a.bound_texture);
            break;
        case GL_UNPACK_ALIGNMENT:
            *params = state.unpack_alignment;
            break;
        case GL_PACK_ALIGNMENT:
            *params = state.pack_alignment;
            break;
        case GL_MAX_LIGHTS:
            *params = light_count;
            break;
        case GL_SHADE_MODEL:
            *params = int(a.shade_model);
            break;
        case GL_VIEWPORT:
            for (int i = 0; i < 4; ++i)
                params[i] = a.viewport[i];
            break;
        default:
            make_ready();
            glGetIntegerv(name, params);
    }
}

void gl_layer_GetFloatv(unsigned int name, float* params) {
    const float* m = nullptr;
    if (name == GL_MODELVIEW_MATRIX)
        m = state.modelview.back().m;
    else if (name == GL_PROJECTION_MATRIX)
        m = state.projection.back().m;
    if (m) {
        std::memcpy(params, m, 16 * sizeof(float));
        return;
    }
    make_ready();
    glGetFloatv(name, params);
}

const unsigned char* gl_layer_GetString(unsigned int name) {
    return glGetString(name);
}

unsigned int gl_layer_GetError() {
    GLenum error = state.error;
    state.error = 0;
    return error ? error : glGetError();
}

void gl_layer_Finish() {
    glFinish();
}

void gl_layer_Flush() {
    glFlush();
}
