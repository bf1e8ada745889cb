// A 512 x 512 (or any size) Cairo drawing surface with per-pixel access, and the pictures it
// turns into: rows from the top down, 1 (grey) or 3 (red, green, blue) bytes per pixel.
#pragma once

#include <cairo.h>

#include <functional>
#include <vector>

#include "content/pictures/procedural.h"

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 grey, 3 colour
    std::vector<unsigned char> pixels;
};

class Canvas {
public:
    // With `transparent` the surface keeps an alpha channel (for icons) and starts clear.
    Canvas(int width, int height, bool transparent = false);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Sets every pixel from `shade(u, v)`, u and v from 0 to 1 across and down.
    void fill(const std::function<Rgb(float u, float v)>& shade);
    // Changes every pixel through `change(u, v, colour)`: a pass over what is drawn already.
    void modify(const std::function<Rgb(float u, float v, Rgb colour)>& change);

    Picture colour_picture() const;
    Picture grey_picture() const;                  // the mean of the three channels
    std::vector<unsigned char> png_bytes() const;  // the surface as a PNG file

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Cairo colour helpers.
void set_colour(cairo_t* cr, Rgb c, float alpha = 1);
// A soft round glow drawn additively: colour at the centre fading to nothing at `radius`.
void add_glow(cairo_t* cr, double x, double y, double radius, Rgb c, float strength = 1);
// Text in DejaVu Sans centred on (x, y).
void draw_centred_text(cairo_t* cr, const char* text, double x, double y, double size,
                       bool bold = true);
