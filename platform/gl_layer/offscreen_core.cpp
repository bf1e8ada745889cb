// The offscreen context of builds over the layer: an OSMesa context of the core profile, where
// nothing of GL 1.1 exists, so every picture it makes comes through the layer's shaders. The same
// functions as platform/offscreen.cpp, which makes Mesa's own GL 1.1 context for the other builds.
#include <GL/osmesa.h>

#include <cstddef>

#include "platform/gl_layer/gl_layer.h"
#include "platform/offscreen.h"

namespace {

struct CoreOffscreen {
    OSMesaContext context = nullptr;
    std::vector<uint8_t> pixels;  // RGBA, owned by the context while it lives
};
CoreOffscreen core_offscreen;

constexpr unsigned int rgba_format = 0x1908;     // GL_RGBA
constexpr unsigned int byte_type = 0x1401;       // GL_UNSIGNED_BYTE
constexpr unsigned int pack_alignment = 0x0D05;  // GL_PACK_ALIGNMENT

OSMesaContext core_context() {
    const int attributes[] = {OSMESA_FORMAT,
                              OSMESA_RGBA,
                              OSMESA_DEPTH_BITS,
                              24,
                              OSMESA_PROFILE,
                              OSMESA_CORE_PROFILE,
                              OSMESA_CONTEXT_MAJOR_VERSION,
                              3,
                              OSMESA_CONTEXT_MINOR_VERSION,
                              3,
                              0};
    return OSMesaCreateContextAttribs(attributes, nullptr);
}

}  // namespace

bool offscreen_open() {
    CoreOffscreen& o = core_offscreen;
    size_t bytes = size_t(frame_width()) * frame_height() * 4;
    if (o.context && o.pixels.size() == bytes)
        return true;
    if (!o.context)
        o.context = core_context();
    if (!o.context)
        return false;
    o.pixels.assign(bytes, 0);
    if (!OSMesaMakeCurrent(o.context, o.pixels.data(), byte_type, frame_width(), frame_height())) {
        offscreen_close();
        return false;
    }
    gl_layer_Viewport(0, 0, frame_width(), frame_height());
    return true;
}

void offscreen_close() {
    CoreOffscreen& o = core_offscreen;
    if (!o.context)
        return;
    OSMesaDestroyContext(o.context);
    o = {};
    gl_layer_context_lost();
}

std::vector<uint8_t> offscreen_read_rgb() {
    int width = frame_width(), height = frame_height();
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    gl_layer_Finish();
    gl_layer_PixelStorei(pack_alignment, 4);
    gl_layer_ReadPixels(0, 0, width, height, rgba_format, byte_type, rgba.data());
    rgb_from_gl_rgba(rgba.data(), rgb.data(), width, height);
    return rgb;
}

void offscreen_read_gl_rgba(std::vector<uint8_t>& rgba) {
    rgba.resize(size_t(frame_width()) * frame_height() * 4);
    gl_layer_Finish();
    gl_layer_PixelStorei(pack_alignment, 4);
    gl_layer_ReadPixels(0, 0, frame_width(), frame_height(), rgba_format, byte_type, rgba.data());
}
