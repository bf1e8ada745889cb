#include "content/icons/icons.h"

#include "content/pictures/canvas.h"

// A night-blue rounded square with a rising sun cut by the production's horizon lines: the
// title card's motif, simple enough to read at 16 pixels.
std::vector<unsigned char> draw_icon_png(int size) {
    Canvas canvas(size, size, true);
    cairo_t* cr = canvas.cr();
    const double s = size, pi = 3.14159265358979;
    double r = s * 0.2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, s - r, r, r, -pi / 2, 0);
    cairo_arc(cr, s - r, s - r, r, 0, pi / 2);
    cairo_arc(cr, r, s - r, r, pi / 2, pi);
    cairo_arc(cr, r, r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, s);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.08, 0.03, 0.22);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.55, 0.1, 0.45);
    cairo_set_source(cr, sky);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(sky);
    cairo_clip(cr);  // everything else stays inside the rounded square
    // The sun with its slices.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, s, s * 0.72);
    cairo_clip(cr);
    cairo_pattern_t* sun = cairo_pattern_create_linear(0, s * 0.25, 0, s * 0.72);
    cairo_pattern_add_color_stop_rgb(sun, 0, 1.0, 0.92, 0.5);
    cairo_pattern_add_color_stop_rgb(sun, 1, 1.0, 0.35, 0.45);
    cairo_set_source(cr, sun);
    cairo_arc(cr, s / 2, s * 0.58, s * 0.3, 0, 2 * pi);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0.3, 0.06, 0.3);
    for (int i = 0; i < 2; ++i)
        cairo_rectangle(cr, 0, s * (0.5 + i * 0.1), s, s * (0.035 + i * 0.02));
    cairo_fill(cr);
    // The horizon.
    cairo_set_source_rgb(cr, 1.0, 0.55, 0.85);
    cairo_rectangle(cr, s * 0.1, s * 0.72, s * 0.8, s >= 32 ? 2 : 1);
    cairo_fill(cr);
    return canvas.png_bytes();
}
