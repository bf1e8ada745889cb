/*
 * Owns a Cairo image surface and its drawing context, and moves pixels between them and plain byte
 * arrays. Vector drawing goes through the context, while modify and the picture getters read the
 * surface memory directly, so they flush pending drawing first. fill is a modify that ignores the
 * old colour, and grey_picture averages the result of colour_picture. The free functions draw on
 * any context.
 */
#include "content/pictures/canvas.h"

#include <cstdint>
#include <cstring>

// The context is made from surface_, so surface_ has to stay declared before cr_ in the class:
// members are initialised in declaration order.
Canvas::Canvas(int width, int height, bool transparent)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                          width, height)),
      cr_(cairo_create(surface_)) {
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_BEST);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

// Adding 0.5 rounds to nearest instead of cutting down: 0.5 gives 127.5 + 0.5 = 128.
static uint8_t to_byte(float v) {
    return uint8_t(clamp01(v) * 255.0f + 0.5f);
}

static Rgb pixel_colour(uint32_t p) {
    return {float((p >> 16) & 255) / 255.0f, float((p >> 8) & 255) / 255.0f,
            float(p & 255) / 255.0f};
}

static uint32_t pixel_value(Rgb c) {
    return uint32_t(to_byte(c.r)) << 16 | uint32_t(to_byte(c.g)) << 8 | to_byte(c.b);
}

void Canvas::modify(const std::function<Rgb(float u, float v, Rgb colour)>& change) {
    cairo_surface_flush(surface_);
    unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < height_; ++y) {
        // The stride is in bytes and may exceed width * 4, so rows are found through it, not by
        // running on from the last pixel.
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        // Sampled at pixel centres: 512 rows run from 0.5 / 512 to 511.5 / 512, never exactly 0 or
        // 1.
        float v = (float(y) + 0.5f) / float(height_);
        for (int x = 0; x < width_; ++x) {
            float u = (float(x) + 0.5f) / float(width_);
            row[x] = pixel_value(change(u, v, pixel_colour(row[x])));
        }
    }
    // Tells Cairo the pixels changed behind its back; without it later drawing could use stale
    // cached contents.
    cairo_surface_mark_dirty(surface_);
}

void Canvas::fill(const std::function<Rgb(float u, float v)>& shade) {
    modify([&](float u, float v, Rgb) { return shade(u, v); });
}

Picture Canvas::colour_picture() const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    Picture picture{width_, height_, 3, std::vector<unsigned char>(size_t(width_) * height_ * 3)};
    unsigned char* out = picture.pixels.data();
    for (int y = 0; y < height_; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width_; ++x) {
            *out++ = uint8_t(row[x] >> 16);
            *out++ = uint8_t(row[x] >> 8);
            *out++ = uint8_t(row[x]);
        }
    }
    return picture;
}

Picture Canvas::grey_picture() const {
    Picture colour = colour_picture();
    Picture picture{width_, height_, 1, std::vector<unsigned char>(size_t(width_) * height_)};
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const unsigned char* p = &colour.pixels[i * 3];
        // The 1 rounds the mean to nearest: a sum of 5 gives 6 / 3 = 2, a sum of 4 gives 5 / 3 =
        // 1.
        picture.pixels[i] = uint8_t((unsigned(p[0]) + p[1] + p[2] + 1) / 3);
    }
    return picture;
}

void set_colour(cairo_t* cr, Rgb c, float alpha) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void add_glow(cairo_t* cr, double x, double y, double radius, Rgb c, float strength) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    cairo_pattern_t* glow = cairo_pattern_create_radial(x, y, 0, x, y, radius);
    cairo_pattern_add_color_stop_rgba(glow, 0, c.r, c.g, c.b, strength);
    // Dropping to 45% at a quarter of the radius makes a bright core with a long faint skirt, not
    // an even cone.
    cairo_pattern_add_color_stop_rgba(glow, 0.25, c.r, c.g, c.b, strength * 0.45);
    cairo_pattern_add_color_stop_rgba(glow, 1, c.r, c.g, c.b, 0);
    cairo_set_source(cr, glow);
    cairo_arc(cr, x, y, radius, 0, 6.283185307179586);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    cairo_restore(cr);
}

void draw_centred_text(cairo_t* cr, const char* text, double x, double y, double size, bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    // Centres the inked box, not the advance width: the bearings are the offset from the text
    // origin to that box.
    cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing,
                  y - extents.height / 2 - extents.y_bearing);
    cairo_show_text(cr, text);
}

static cairo_status_t append_png_bytes(void* closure, const unsigned char* data, unsigned length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    // Cairo delivers the PNG in several pieces, so each call appends.
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::vector<unsigned char> Canvas::png_bytes() const {
    std::vector<unsigned char> out;
    cairo_surface_flush(surface_);
    cairo_surface_write_to_png_stream(surface_, append_png_bytes, &out);
    return out;
}
