#include "platform/offscreen.h"

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cstddef>

static OSMesaContext offscreen_context = nullptr;
static std::vector<uint8_t> offscreen_pixels;  // RGBA, owned by the context while it lives

bool offscreen_open() {
    if (offscreen_context) return true;
    offscreen_context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!offscreen_context) return false;
    offscreen_pixels.assign(size_t(offscreen_width) * offscreen_height * 4, 0);
    if (!OSMesaMakeCurrent(offscreen_context, offscreen_pixels.data(), GL_UNSIGNED_BYTE,
                           offscreen_width, offscreen_height)) {
        OSMesaDestroyContext(offscreen_context);
        offscreen_context = nullptr;
        return false;
    }
    glViewport(0, 0, offscreen_width, offscreen_height);
    return true;
}

void offscreen_close() {
    if (!offscreen_context) return;
    OSMesaDestroyContext(offscreen_context);
    offscreen_context = nullptr;
    offscreen_pixels.clear();
}

std::vector<uint8_t> offscreen_read_rgb() {
    std::vector<uint8_t> rgb(size_t(offscreen_width) * offscreen_height * 3);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int row = 0; row < offscreen_height; ++row) {
        int gl_row = offscreen_height - 1 - row;
        glReadPixels(0, gl_row, offscreen_width, 1, GL_RGB, GL_UNSIGNED_BYTE,
                     rgb.data() + size_t(row) * offscreen_width * 3);
    }
    return rgb;
}
