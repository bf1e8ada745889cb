#include "platform/offscreen.h"

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cstddef>
#include <cstring>

static OSMesaContext offscreen_context = nullptr;
static std::vector<uint8_t> offscreen_pixels;  // RGBA, owned by the context while it lives

bool offscreen_open() {
    size_t bytes = size_t(frame_width()) * frame_height() * 4;
    if (offscreen_context && offscreen_pixels.size() == bytes)
        return true;
    if (!offscreen_context)
        offscreen_context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!offscreen_context)
        return false;
    offscreen_pixels.assign(bytes, 0);
    if (!OSMesaMakeCurrent(offscreen_context, offscreen_pixels.data(), GL_UNSIGNED_BYTE,
                           frame_width(), frame_height())) {
        OSMesaDestroyContext(offscreen_context);
        offscreen_context = nullptr;
        return false;
    }
    glViewport(0, 0, frame_width(), frame_height());
    return true;
}

void offscreen_close() {
    if (!offscreen_context)
        return;
    OSMesaDestroyContext(offscreen_context);
    offscreen_context = nullptr;
    offscreen_pixels.clear();
}

// Mesa renders into offscreen_pixels (RGBA, the first row the bottom) and has the buffer
// complete once glFinish returns, so the frame is taken from there without a read through GL.
std::vector<uint8_t> offscreen_read_rgb() {
    int width = frame_width(), height = frame_height();
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    glFinish();
    rgb_from_gl_rgba(offscreen_pixels.data(), rgb.data(), width, height);
    return rgb;
}

// One copy, with no conversion: a block in the caller's hands is not resized (nor zeroed) again
// once it has the frame's size.
void offscreen_read_gl_rgba(std::vector<uint8_t>& rgba) {
    rgba.resize(offscreen_pixels.size());
    glFinish();
    std::memcpy(rgba.data(), offscreen_pixels.data(), rgba.size());
}
