/*
 * Draws the pictures of the show from formulas and vector shapes, and packs them as files. A set
 * number from 1 picks a LayerDesign, whose three function pointers paint a background, a mask and
 * a foreground, each on a fresh Canvas that is then read out as a Picture. Random details come
 * from generators seeded by the design or by fixed numbers, so the order of the draws is part of
 * the look. production_pictures runs the whole job; texture maps are drawn separately through
 * draw_texture_map.
 */
#include "content/pictures/pictures.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int size = layer_picture_size;

Rgb rgb(int r, int g, int b) {
    return {r / 255.0f, g / 255.0f, b / 255.0f};
}

// Hue, saturation and value to RGB, with h counted in turns and wrapped, so -0.25 means 0.75. Each
// channel is the same trapezoid read at its own offset: for h = 0 red has k = 5 and gets the full
// value, while green (k = 3) and blue (k = 1) drop to value * (1 - saturation).
Rgb hue(float h, float saturation = 1, float value = 1) {
    h = h - std::floor(h);
    auto channel = [&](float offset) {
        float k = std::fmod(offset + h * 6, 6.0f);
        float f = 1 - std::fmax(0.0f, std::fmin(std::fmin(k, 4 - k), 1.0f));
        return value * (1 - saturation * (1 - f));
    };
    return {channel(5), channel(3), channel(1)};
}

// Distance from the centre, 0 there and 1 at the middle of an edge.
float radius_of(float u, float v) {
    // The corners lie at about 1.41, which is why several masks fade out to limits near 1.35 or
    // 1.4.
    return std::hypot(u - 0.5f, v - 0.5f) * 2;
}

// ---- Palettes and the design of each layer set ----

struct Palette {
    // The three stops of the colour ramps, from the low end to the high end.
    Rgb dark, mid, light;
};

// Declared ahead because the function types below take a reference to the struct that stores them.
struct LayerDesign;
using BackgroundFn = void (*)(Canvas&, const LayerDesign&);
using MaskFn = void (*)(Canvas&, const LayerDesign&);
using ForegroundFn = void (*)(Canvas&, const LayerDesign&);

struct LayerDesign {
    BackgroundFn background;
    MaskFn mask;
    ForegroundFn foreground;
    Palette palette;
    Rgb glow;  // colour of the foreground's light elements
    // The painters add their own offsets (7, 11, 21 and so on) to it, so the parts of one set
    // don't share a random sequence.
    uint32_t seed;
    const char* caption;  // short type on the foreground, or null
};

// ---- Backgrounds ----

void stars(Canvas& canvas, uint32_t seed, int count, float brightness) {
    cairo_t* cr = canvas.cr();
    // Each star takes its draws in a fixed order: x, y, brightness, size. An extra draw in the
    // loop would move every star after it.
    Rng rng(seed);
    for (int i = 0; i < count; ++i) {
        double x = rng.range(0, size), y = rng.range(0, size);
        float b = brightness * rng.range(0.3f, 1.0f);
        // Draws below 0.1 give the big stars, with a glow radius of 5.5 pixels instead of 2.75.
        double r = rng.unit() < 0.1f ? 2.2 : 1.1;
        add_glow(cr, x, y, r * 2.5, {b, b, b * 1.05f}, 0.9f);
    }
}

void background_sunset(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    const float horizon = 0.64f;
    canvas.fill([&](float, float v) {
        // The power keeps the upper sky dark for longer: halfway down to the horizon the ramp is
        // only at 0.5^1.6, about 0.33.
        if (v < horizon)
            return ramp3(p.dark, p.mid, p.light, std::pow(v / horizon, 1.6f));
        // Runs from 0 at the horizon to 1 at the bottom edge, so the floor darkens from 0.65 to
        // 0.35 of the dark colour towards the viewer.
        float depth = (v - horizon) / (1 - horizon);
        return scale(p.dark, 0.35f + 0.3f * (1 - depth));
    });
    stars(canvas, d.seed, 60, 0.6f);
    cairo_t* cr = canvas.cr();
    // The sun: a disc sliced by widening gaps towards the horizon.
    cairo_save(cr);
    // The disc reaches down to y = 355 but the horizon is at about 328 on a 512-pixel canvas, so
    // the clip cuts off its foot. The restore further down must come before the floor grid, which
    // the clip would hide.
    cairo_rectangle(cr, 0, 0, size, size * horizon);
    cairo_clip(cr);
    cairo_pattern_t* sun = cairo_pattern_create_linear(0, 150, 0, 330);
    cairo_pattern_add_color_stop_rgb(sun, 0, 1.0, 0.95, 0.55);
    cairo_pattern_add_color_stop_rgb(sun, 1, 1.0, 0.3, 0.55);
    cairo_set_source(cr, sun);
    cairo_arc(cr, size / 2, 250, 105, 0, 2 * pi);
    cairo_fill(cr);
    cairo_pattern_destroy(sun);
    for (int i = 0; i < 6; ++i) {
        // The gaps are bars painted over the disc: their tops go from 255 to 320 in steps of 13
        // and their heights from 2 to 8, so the last one ends at the horizon. At 232 pixels they
        // are wider than the 210-pixel disc.
        double y = 255 + i * 13;
        set_colour(cr, ramp3(p.dark, p.mid, p.light, float(y) / (size * horizon)));
        cairo_rectangle(cr, 140, y, 232, 2 + i * 1.2);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    add_glow(cr, size / 2, size * horizon, 260, scale(p.light, 0.5f), 0.7f);
    // The floor grid in perspective.
    cairo_set_line_width(cr, 1.6);
    set_colour(cr, p.light, 0.85f);
    // The lines stand 8 pixels apart at the horizon and 70 at the bottom edge, which makes them
    // appear to meet far behind it. The outermost ones run off the sides to keep the lower corners
    // filled.
    for (int i = -14; i <= 14; ++i) {
        cairo_move_to(cr, size / 2 + i * 8, size * horizon);
        cairo_line_to(cr, size / 2 + i * 70, size);
    }
    for (int i = 0; i < 9; ++i) {
        // Squaring bunches the cross lines at the horizon: of the floor's height the first gap
        // takes 1/64 and the last 15/64.
        double y = size * horizon + (size * (1 - horizon)) * std::pow(i / 8.0, 2.0);
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, size, y);
    }
    // One stroke for the whole grid: the colour is partly transparent, and separate strokes would
    // show brighter dots at the crossings.
    cairo_stroke(cr);
}

void background_nebula(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        // One noise field displaces the lookup of the next, which bends round blobs into drawn-out
        // wisps. The shifts in u and v have opposite signs, so the pull is diagonal.
        float warp = fbm(u * 3, v * 3, 4, d.seed + 7);
        float n = fbm(u * 4 + warp * 2.5f, v * 4 - warp * 1.5f, 6, d.seed);
        float cloud = smoothstep(0.35f, 0.8f, n);
        // 1 in the centre and about 0.3 at the middle of an edge. It strengthens the clouds there
        // and, squared, adds a tighter glow on top.
        float core = std::exp(-std::pow(radius_of(u, v) * 1.1f, 2.0f));
        Rgb c = ramp3(scale(p.dark, 0.25f), p.mid, p.light, cloud * (0.55f + 0.6f * core));
        return add(c, scale(p.light, 0.25f * core * core));
    });
    stars(canvas, d.seed + 1, 220, 0.9f);
}

void background_plasma(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        // The coordinates run from -3.5 to 3.5, with the origin in the centre. The seed only picks
        // one of seven settings for the last argument: 303 % 7 = 2.
        float t = plasma(u * 7 - 3.5f, v * 7 - 3.5f, float(d.seed % 7));
        float bands = 0.5f + 0.5f * std::sin(t * 18.0f);
        Rgb c = ramp3(p.dark, p.mid, p.light, t);
        // The contour bands are strongest in the centre; at the middle of an edge their share is
        // halved.
        return scale(c, 0.55f + 0.45f * bands * (1 - 0.5f * radius_of(u, v)));
    });
}

void background_tunnel(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float x = u - 0.5f, y = v - 0.5f;
        // The small addition keeps the division below finite in the very centre.
        float r = std::hypot(x, y) + 0.001f;
        float a = std::atan2(y, x);
        // Reciprocal of the radius, so equal steps in depth shrink towards the centre like rings
        // down a tunnel: r = 0.12 gives 1 and r = 0.06 gives 2.
        float depth = 0.12f / r;
        float rings = 0.5f + 0.5f * std::sin(depth * 22.0f);
        // The factor on the angle must stay a whole number, or a seam would show on the left where
        // atan2 jumps by a full turn. The depth term twists the spokes.
        float spokes = 0.5f + 0.5f * std::cos(a * 12.0f + depth * 3.0f);
        float t = rings * 0.65f + spokes * 0.35f;
        // Black in the centre and full from r = 0.3125 on, which hides the rings where they become
        // too fine for the pixels.
        float fade = clamp01(r * 3.2f);
        return scale(ramp3(p.dark, p.mid, p.light, t), fade);
    });
    add_glow(canvas.cr(), size / 2, size / 2, 70, d.palette.light, 0.5f);
}

// (kept as a function so the tunnel's glow follows the palette)
void background_fire(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float n = fbm(u * 5, v * 3.5f - 0.0f, 6, d.seed);
        float rise = std::pow(v, 1.4f);
        // The flames stand on the bottom edge: there heat is 1.45 * n + 0.15, while at the top
        // rise is near 0 and the -0.2 clamps it to none.
        float heat = clamp01(n * 1.45f * rise + rise * 0.35f - 0.2f);
        return ramp3(scale(p.dark, 0.2f + 0.3f * (1 - v)), p.mid, p.light, heat);
    });
    Rng rng(d.seed + 3);
    for (int i = 0; i < 70; ++i)
        add_glow(canvas.cr(), rng.range(0, size), rng.range(80, 420), rng.range(2, 5), p.light,
                 0.8f);
}

void background_marble(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float n = fbm(u * 3, v * 3, 6, d.seed);
        // The noise shifts the phase of a slanted sine, and the absolute value turns each zero
        // crossing into a sharp crease.
        float veins = std::fabs(std::sin((u * 5 + v * 3) + n * 9.0f));
        // The small exponent lifts all but the lowest values (0.1 becomes about 0.45), so just
        // thin dark veins remain along the creases.
        float t = std::pow(veins, 0.35f);
        return ramp3(p.dark, p.mid, p.light, t * 0.9f + n * 0.2f);
    });
}

void background_aurora(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        Rgb sky = mix(scale(p.dark, 0.5f), p.dark, v);
        // Height of the curtain's lower edge: two waves around 0.36, moving it by 0.17 at most.
        float curve = 0.36f + 0.12f * std::sin(u * 7.0f + 1.3f) + 0.05f * std::sin(u * 17.0f);
        // Far finer across than down (40 against 1.5), so the noise shows as upright rays.
        float flicker = fbm(u * 40, v * 1.5f, 3, d.seed);
        // 1 right at the edge, falling to 0 at 0.34 above it, and 0 beneath. With the edge at
        // 0.36, v = 0.19 gives 0.5, which the power of 2.5 below cuts to about 0.18.
        float below = clamp01((v - curve + 0.34f) / 0.34f) * (v < curve ? 1.0f : 0.0f);
        float curtain = std::pow(below, 2.5f) * (0.1f + 1.4f * flicker * flicker);
        // A thin bright hem along the edge, down to 1/e at 0.025 of the height on either side.
        float edge = std::exp(-std::pow((v - curve) * 40.0f, 2.0f)) * 0.7f;
        Rgb light = mix(p.mid, p.light, clamp01(below));
        return add(sky, scale(light, curtain + edge));
    });
    stars(canvas, d.seed + 2, 120, 0.7f);
    // Mountains in front.
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed + 5);
    // Starting and ending in the bottom corners closes the ridge line into an area that can be
    // filled.
    cairo_move_to(cr, 0, size);
    for (int x = 0; x <= size; x += 16) {
        // The noise walks along one fixed row, so neighbouring points are related and form slopes;
        // the random part adds jags of its own at each point.
        float h = 400 - 60 * fbm(x * 0.01f, 0.3f, 4, d.seed + 9) - 30 * rng.unit();
        cairo_line_to(cr, x, h);
    }
    cairo_line_to(cr, size, size);
    cairo_close_path(cr);
    set_colour(cr, scale(p.dark, 0.25f));
    cairo_fill(cr);
}

void background_circuit(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float n = fbm(u * 6, v * 6, 3, d.seed);
        return scale(p.dark, 0.5f + 0.5f * n);
    });
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (int i = 0; i < 60; ++i) {
        // Starts and lengths are whole multiples of 16, so the traces share one grid and meet as
        // on a board.
        double x = std::floor(rng.range(0, 32)) * 16, y = std::floor(rng.range(0, 32)) * 16;
        cairo_move_to(cr, x, y);
        for (int step = 0; step < 5; ++step) {
            double length = std::floor(rng.range(2, 8)) * 16;
            int direction = int(rng.next() % 4);
            // Directions 0 to 3 are right, left, down and up. Just one axis changes per step, so
            // corners are square; a step may also run back over the last one.
            x += direction == 0 ? length : direction == 1 ? -length : 0;
            y += direction == 2 ? length : direction == 3 ? -length : 0;
            cairo_line_to(cr, x, y);
        }
        set_colour(cr, i % 3 ? p.mid : p.light, 0.8f);
        cairo_set_line_width(cr, i % 3 ? 2.0 : 3.0);
        // Stroking clears the path, so the pad that follows at the trace's end is a circle of its
        // own with no line leading into it.
        cairo_stroke(cr);
        cairo_arc(cr, x, y, 4, 0, 2 * pi);
        set_colour(cr, p.light);
        cairo_fill(cr);
    }
}

void background_sunburst(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        // The rays start a little below the middle, at 0.58 of the height.
        float x = u - 0.5f, y = v - 0.58f;
        float a = std::atan2(y, x);
        float r = std::hypot(x, y);
        // Sixteen rays; the whole number makes them match up where atan2 jumps.
        float ray = 0.5f + 0.5f * std::cos(a * 16.0f);
        float core = std::exp(-r * 4.0f);
        Rgb c = mix(p.dark, p.mid, smoothstep(0.3f, 0.7f, ray) * 0.8f);
        return add(scale(c, 0.6f + 0.4f * core), scale(p.light, core));
    });
}

void background_ocean(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float x = u * 9, y = v * 9;
        float w = fbm(u * 2, v * 2, 3, d.seed) * 4;
        // Both wave sums are creased at zero by the absolute value, and those zero lines are where
        // the light gathers.
        float c1 = std::fabs(std::sin(x + w) + std::sin(y * 1.3f - w));
        float c2 = std::fabs(std::sin(x * 1.7f - y * 0.6f + w * 1.3f));
        // Bright where either wave is near zero. The sixth power thins the lines: a value of 0.1
        // keeps 0.53 of the light, 0.5 only about 0.016.
        float caustic = std::pow(clamp01(1 - std::fmin(c1, c2)), 6.0f);
        Rgb base = mix(p.mid, p.dark, std::pow(v, 0.8f));
        return add(base, scale(p.light, caustic * (1.1f - v)));
    });
}

void background_checker(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    const float horizon = 0.5f;
    canvas.fill([&](float u, float v) {
        if (v < horizon)
            return mix(p.dark, p.mid, std::pow(v / horizon, 2.0f));
        // Perspective of a flat floor: distance is the reciprocal of the drop below the horizon,
        // about 0.7 at the bottom edge. The 0.002 bounds it at 175 where the drop is zero.
        float depth = 0.35f / (v - horizon + 0.002f);
        float x = (u - 0.5f) * depth * 4;
        float z = depth * 4;
        // floor matters for negative x: a plain cast would turn both -0.5 and 0.5 into 0 and make
        // a double-width tile in the middle.
        bool dark = (int(std::floor(x)) + int(std::floor(z))) & 1;
        // From a distance of 8 on, roughly the first 4% of the height below the horizon, the tiles
        // vanish in the mid colour before they get finer than the pixels.
        float fog = clamp01(1 - depth / 8.0f);
        Rgb tile = dark ? scale(p.dark, 0.6f) : p.light;
        return mix(p.mid, tile, fog);
    });
    add_glow(canvas.cr(), size / 2, size / 2, 200, d.palette.light, 0.35f);
}

void background_storm(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float n = fbm(u * 4, v * 2.5f, 6, d.seed);
        float light = smoothstep(0.3f, 0.85f, n);
        return ramp3(scale(p.dark, 0.4f), p.dark, p.mid, light * (1.1f - 0.5f * v));
    });
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed + 1);
    double x = 300, y = 0;
    cairo_move_to(cr, x, y);
    // Every step goes down by at least 18, so the bolt ends, at its first point past 430. The
    // sideways range reaches further left than right, which lets it drift left.
    while (y < 430) {
        x += rng.range(-28, 22);
        y += rng.range(18, 40);
        cairo_line_to(cr, x, y);
    }
    set_colour(cr, p.light, 0.35f);
    cairo_set_line_width(cr, 9);
    // Keeps the path, so the thin white core follows exactly the same line as the wide halo.
    cairo_stroke_preserve(cr);
    set_colour(cr, {1, 1, 1});
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    add_glow(cr, 300, 60, 180, p.light, 0.35f);
}

void background_rose(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float x = u - 0.5f, y = v - 0.5f;
        float a = std::atan2(y, x);
        float r = std::hypot(x, y) * 2;
        // The absolute value makes the pattern repeat every 2 pi / 3.5, a seventh of... two full
        // turns, so the petals also meet cleanly at the atan2 jump.
        float petals = std::fabs(std::cos(a * 3.5f));
        // With its larger edge first, smoothstep falls: 1 inside the petal outline and 0 outside,
        // over a soft border of 0.1. Many masks use it the same way.
        float inside = smoothstep(0.05f, -0.05f, r - petals * 0.85f);
        float inner = smoothstep(0.04f, -0.04f, r - std::fabs(std::cos(a * 3.5f + 0.45f)) * 0.5f);
        float glow = std::exp(-r * 2.5f);
        Rgb c = mix(scale(p.dark, 0.6f + 0.4f * glow), p.mid, inside * (0.5f + 0.5f * r));
        return mix(c, p.light, inner * 0.8f);
    });
}

void background_void(Canvas& canvas, const LayerDesign& d) {
    const Palette& p = d.palette;
    canvas.fill([&](float u, float v) {
        float r = radius_of(u, v);
        Rgb c = scale(p.mid, 0.45f * std::exp(-r * r * 2.0f));
        // 0.5 on the borders of a 16 by 16 grid and 0 in the middle of a cell; the larger of the
        // two axes then marks both sets of lines.
        float gx = std::fabs(std::fmod(u * 16, 1.0f) - 0.5f);
        float gy = std::fabs(std::fmod(v * 16, 1.0f) - 0.5f);
        // A line covers the outer 0.04 of a cell on each side of a border. The last factor dims
        // the grid to almost nothing in the corners, where r is 1.41.
        float line = smoothstep(0.46f, 0.5f, std::fmax(gx, gy)) * 0.18f * (1 - r * 0.7f);
        return add(add(scale(p.dark, 0.5f), c), scale(p.light, line));
    });
}

void background_spiral(Canvas& canvas, const LayerDesign& d) {
    canvas.fill([&](float u, float v) {
        float x = u - 0.5f, y = v - 0.5f;
        float r = std::hypot(x, y) + 0.001f;
        float a = std::atan2(y, x);
        // The angle in turns plus the logarithm of the radius, which winds the arms ever tighter
        // inwards; the 0.001 above keeps the logarithm finite. The jump of one turn stays
        // invisible, since hue wraps and the band has three whole periods per turn.
        float arm = a / float(2 * pi) + std::log(r) * 0.9f;
        float band = 0.5f + 0.5f * std::sin(float(2 * pi) * arm * 3);
        Rgb c = hue(arm + 0.1f, 0.75f, 0.35f + 0.55f * band);
        return scale(c, clamp01(r * 2.5f) * (1.2f - r));
    });
    stars(canvas, d.seed, 150, 0.8f);
    add_glow(canvas.cr(), size / 2, size / 2, 90, d.palette.light, 0.8f);
}

// ---- Masks (grey: white keeps the frame, dark carves it) ----

void mask_vignette(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        // Untouched up to a radius of 0.55, then down to 0.08 just short of the corners.
        float k = 1 - 0.92f * smoothstep(0.55f, 1.35f, radius_of(u, v));
        return Rgb{k, k, k};
    });
}

void mask_porthole(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        float r = radius_of(u, v);
        // Open up to a radius of 0.78 and almost shut from 0.95 on, but not black: 6% of the frame
        // remains.
        float k = 0.06f + 0.94f * smoothstep(0.95f, 0.78f, r);
        k *= 1 - 0.25f * smoothstep(0.5f, 0.9f, r);
        return Rgb{k, k, k};
    });
    cairo_t* cr = canvas.cr();
    cairo_set_line_width(cr, 6);
    set_colour(cr, {0.1f, 0.1f, 0.1f});
    // A radius of 0.43 of the side is 0.86 in radius_of units, so the rim runs through the middle
    // of the soft border.
    cairo_arc(cr, size / 2, size / 2, size * 0.43, 0, 2 * pi);
    cairo_stroke(cr);
}

void mask_blinds(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        // Bars between the bands, none across the middle where the model stands.
        float band = std::fabs(std::fmod(v * 6 + 0.5f, 1.0f) - 0.5f) * 2;
        // band is 0 in the middle of an open strip and 1 in the middle of a bar. The 0.5 added to
        // v * 6 puts an open strip at v = 0.5, with bars centred at 5/12 and 7/12.
        float k = 0.3f + 0.7f * smoothstep(0.8f, 0.7f, band);
        k *= 1 - 0.6f * smoothstep(0.7f, 1.35f, radius_of(u, v));
        return Rgb{k, k, k};
    });
}

void mask_letterbox(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        // The product of a rising and a falling step is white only where both are: from 0.16 to
        // 0.84 of the height.
        float bars = smoothstep(0.1f, 0.16f, v) * smoothstep(0.9f, 0.84f, v);
        float k = bars * (1 - 0.5f * smoothstep(0.8f, 1.4f, radius_of(u, v)));
        return Rgb{k, k, k};
    });
}

// Signed distance to a regular hexagon of the given radius (negative inside).
float hexagon_distance(float x, float y, float radius) {
    // Folding into one quadrant leaves just two edges to test, the slanted one and the flat top.
    // The radius is therefore the distance to the edges, not the corners: 0.4 puts the side
    // corners at about 0.46.
    x = std::fabs(x);
    y = std::fabs(y);
    float d = std::fmax(x * 0.8660254f + y * 0.5f, y);
    return d - radius;
}

void mask_hexagon(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        float d = hexagon_distance(u - 0.5f, v - 0.5f, 0.4f);
        // Full white starts 0.04 inside the outline, and the 8% floor is reached 0.03 outside it.
        float k = 0.08f + 0.92f * smoothstep(0.03f, -0.04f, d);
        return Rgb{k, k, k};
    });
}

void mask_diagonal(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        // u + v is constant along lines rising to the right, and runs from 0 to 2, so seven
        // stripes cross the picture.
        float band = std::fabs(std::fmod((u + v) * 3.5f, 1.0f) - 0.5f) * 2;
        float k = 0.4f + 0.6f * smoothstep(0.75f, 0.6f, band);
        k *= 1 - 0.7f * smoothstep(0.75f, 1.4f, radius_of(u, v));
        return Rgb{k, k, k};
    });
}

void mask_eroded(Canvas& canvas, const LayerDesign& d) {
    canvas.fill([&](float u, float v) {
        float edge = std::fmin(std::fmin(u, 1 - u), std::fmin(v, 1 - v));
        float n = fbm(u * 6, v * 6, 5, d.seed + 11);
        // Noise above 0.5 counts as being further from the edge and below 0.5 as nearer, which
        // frays the border while the middle stays white.
        float k = smoothstep(0.02f, 0.16f, edge + (n - 0.5f) * 0.16f);
        return Rgb{k, k, k};
    });
}

void mask_ring(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        float r = radius_of(u, v);
        // A dark groove at radius 0.62, about 0.07 wide to either side. In its middle 15% of the
        // frame is kept.
        float gap = std::exp(-std::pow((r - 0.62f) * 14.0f, 2.0f));
        float k = (1 - 0.85f * gap) * (1 - 0.9f * smoothstep(0.85f, 1.3f, r));
        return Rgb{k, k, k};
    });
}

void mask_light_frame(Canvas& canvas, const LayerDesign&) {
    canvas.fill([](float u, float v) {
        float k = 1 - 0.5f * smoothstep(0.8f, 1.4f, radius_of(u, v));
        return Rgb{k, k, k};
    });
    cairo_t* cr = canvas.cr();
    set_colour(cr, {0, 0, 0});
    cairo_set_line_width(cr, 10);
    // The line is centred on the rectangle, so its 10 pixels cover 9 to 19 from each side.
    cairo_rectangle(cr, 14, 14, size - 28, size - 28);
    cairo_stroke(cr);
}

// ---- Foregrounds (added to the frame: black adds nothing) ----

void black(Canvas& canvas) {
    cairo_set_source_rgb(canvas.cr(), 0, 0, 0);
    cairo_paint(canvas.cr());
}

void scan_lines(Canvas& canvas, Rgb c, float strength) {
    cairo_t* cr = canvas.cr();
    // An opaque dim colour, not a transparent one, so the lines replace what they cross. Called
    // before the drawing they lie behind it; called last, as for the bubbles and lightning, they
    // cut it into rows.
    set_colour(cr, scale(c, strength));
    for (int y = 1; y < size; y += 4)
        cairo_rectangle(cr, 0, y, size, 1);
    cairo_fill(cr);
}

// A design without a caption draws nothing here, so callers needn't check.
void caption(Canvas& canvas, const LayerDesign& d, double y, double height) {
    if (!d.caption)
        return;
    cairo_t* cr = canvas.cr();
    set_colour(cr, d.glow);
    draw_centred_text(cr, d.caption, size / 2, y, height);
    add_glow(cr, size / 2, y, height * 3, d.glow, 0.15f);
}

void foreground_frame(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    scan_lines(canvas, d.glow, 0.07f);
    cairo_t* cr = canvas.cr();
    set_colour(cr, d.glow, 0.9f);
    cairo_set_line_width(cr, 3);
    const double m = 28, l = 60;
    double corners[4][2] = {{m, m}, {size - m, m}, {m, size - m}, {size - m, size - m}};
    for (auto& c : corners) {
        // The signs point from each corner towards the middle. The corner at (28, 28) goes from
        // (28, 88) through the corner to (88, 28).
        double sx = c[0] < size / 2 ? 1 : -1, sy = c[1] < size / 2 ? 1 : -1;
        cairo_move_to(cr, c[0], c[1] + sy * l);
        cairo_line_to(cr, c[0], c[1]);
        cairo_line_to(cr, c[0] + sx * l, c[1]);
    }
    cairo_stroke(cr);
    caption(canvas, d, size - 50, 18);
}

void foreground_sparkles(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed + 21);
    for (int i = 0; i < 26; ++i) {
        double x = rng.range(20, size - 20), y = rng.range(20, size - 20);
        double r = rng.range(4, 14);
        add_glow(cr, x, y, r * 2.5, d.glow, 0.8f);
        set_colour(cr, d.glow, 0.7f);
        cairo_set_line_width(cr, 1.2);
        // The arms reach 2 r and the glow 2.5 r, so the cross ends inside its own halo.
        cairo_move_to(cr, x - r * 2, y);
        cairo_line_to(cr, x + r * 2, y);
        cairo_move_to(cr, x, y - r * 2);
        cairo_line_to(cr, x, y + r * 2);
        cairo_stroke(cr);
    }
}

void foreground_hud(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    set_colour(cr, d.glow, 0.75f);
    cairo_set_line_width(cr, 1.5);
    for (double r : {120.0, 180.0, 236.0}) {
        // Without a new sub-path cairo_arc would draw a line from the end of the last circle to
        // the start of this one.
        cairo_new_sub_path(cr);
        cairo_arc(cr, size / 2, size / 2, r, 0, 2 * pi);
    }
    cairo_stroke(cr);
    for (int i = 0; i < 72; ++i) {
        // A tick every 5 degrees, ending on the outer circle; each sixth one is 20 pixels long
        // instead of 8.
        double a = i * 2 * pi / 72, inner = i % 6 ? 228 : 216;
        cairo_move_to(cr, size / 2 + inner * std::cos(a), size / 2 + inner * std::sin(a));
        cairo_line_to(cr, size / 2 + 236 * std::cos(a), size / 2 + 236 * std::sin(a));
    }
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.5);
    for (int i = 0; i < 4; ++i) {
        // Four arcs centred on the diagonals, each 0.6 radians (about 34 degrees) long.
        double a = i * pi / 2 + pi / 4;
        cairo_new_sub_path(cr);
        cairo_arc(cr, size / 2, size / 2, 150, a - 0.3, a + 0.3);
    }
    cairo_stroke(cr);
    caption(canvas, d, 40, 16);
}

void foreground_streaks(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed + 31);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 14; ++i) {
        // Starting as far as 100 pixels off the left side lets some streaks enter from outside the
        // picture.
        double x = rng.range(-100, size), y = rng.range(0, size);
        double length = rng.range(80, 260);
        // The gradient has the same end points as the line, so it runs from a clear tail to a
        // white head. A streak 200 long climbs 80.
        cairo_pattern_t* streak = cairo_pattern_create_linear(x, y, x + length, y - length * 0.4);
        cairo_pattern_add_color_stop_rgba(streak, 0, d.glow.r, d.glow.g, d.glow.b, 0);
        cairo_pattern_add_color_stop_rgba(streak, 0.8, d.glow.r, d.glow.g, d.glow.b, 0.8);
        cairo_pattern_add_color_stop_rgba(streak, 1, 1, 1, 1, 1);
        cairo_set_source(cr, streak);
        cairo_set_line_width(cr, rng.range(1, 3.5));
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + length, y - length * 0.4);
        cairo_stroke(cr);
        // Drops only this function's reference; the context holds its own while the pattern is its
        // source.
        cairo_pattern_destroy(streak);
        add_glow(cr, x + length, y - length * 0.4, 10, d.glow, 0.9f);
    }
}

void foreground_title(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    scan_lines(canvas, d.glow, 0.05f);
    cairo_t* cr = canvas.cr();
    set_colour(cr, d.glow, 0.85f);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, 60, 420);
    cairo_line_to(cr, size - 60, 420);
    cairo_move_to(cr, 60, 92);
    cairo_line_to(cr, size - 60, 92);
    cairo_stroke(cr);
    set_colour(cr, d.glow);
    draw_centred_text(cr, "SARVENITH", size / 2, 450, 34);
    set_colour(cr, scale(d.glow, 0.8f));
    // Unlike caption(), this layout has a fixed place for the text and falls back to a default
    // when the design has none.
    draw_centred_text(cr, d.caption ? d.caption : "QUENDRIL", size / 2, 68, 16, false);
    add_glow(cr, size / 2, 450, 160, d.glow, 0.18f);
}

void foreground_lens(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    const double sx = 120, sy = 110, ex = 420, ey = 400;
    add_glow(cr, sx, sy, 110, d.glow, 0.9f);
    double steps[] = {0.25, 0.45, 0.6, 0.8, 1.0};
    double radii[] = {18, 36, 12, 52, 26};
    for (int i = 0; i < 5; ++i) {
        // The discs sit on the line from the light at (120, 110) to (420, 400): step 0.6 is at
        // (300, 284). The two arrays are read in pairs and need the same length as the loop.
        double x = sx + (ex - sx) * steps[i], y = sy + (ey - sy) * steps[i];
        set_colour(cr, hue(0.1f * i + 0.05f, 0.6f, 0.35f), 0.6f);
        cairo_arc(cr, x, y, radii[i], 0, 2 * pi);
        cairo_fill(cr);
        set_colour(cr, hue(0.1f * i + 0.05f, 0.5f, 0.6f), 0.8f);
        cairo_set_line_width(cr, 1.5);
        // The fill used up the path, so the circle is laid again for its rim.
        cairo_arc(cr, x, y, radii[i], 0, 2 * pi);
        cairo_stroke(cr);
    }
}

void foreground_bubbles(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed + 41);
    for (int i = 0; i < 34; ++i) {
        double x = rng.range(10, size - 10), y = rng.range(10, size - 10), r = rng.range(4, 22);
        set_colour(cr, d.glow, 0.75f);
        cairo_set_line_width(cr, 1.6);
        cairo_arc(cr, x, y, r, 0, 2 * pi);
        cairo_stroke(cr);
        // The highlight sits up and to the left, at 0.4 r on both axes, as if lit from there.
        add_glow(cr, x - r * 0.4, y - r * 0.4, r * 0.5, {1, 1, 1}, 0.6f);
    }
    scan_lines(canvas, d.glow, 0.04f);
}

void foreground_hexes(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    cairo_set_line_width(cr, 2);
    // r is the distance from a cell's centre to its corners, so cells with upright sides are r *
    // sqrt(3) wide and their rows 1.5 r apart.
    const double r = 38, w = r * std::sqrt(3.0);
    for (int row = -1; row < 10; ++row)
        for (int col = -1; col < 9; ++col) {
            // Odd rows shift by half a cell, so they fit between their neighbours. Starting at -1
            // covers the left and top edges.
            double cx = col * w + (row & 1 ? w / 2 : 0), cy = row * r * 1.5;
            double distance = std::hypot(cx - size / 2, cy - size / 2);
            // Leaves the middle free: nothing within 120 pixels of the centre, half strength at
            // 220, full from 320.
            float fade = clamp01(float((distance - 120) / 200));
            if (fade <= 0)
                continue;
            // Seven points for six corners: the last falls on the first and closes the outline.
            // Drawing at r - 3 leaves a gap between cells.
            for (int k = 0; k <= 6; ++k) {
                double a = pi / 6 + k * pi / 3;
                double x = cx + (r - 3) * std::cos(a), y = cy + (r - 3) * std::sin(a);
                k ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
            }
            set_colour(cr, d.glow, 0.7f * fade);
            cairo_stroke(cr);
        }
    caption(canvas, d, size - 40, 16);
}

void foreground_lightning(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed + 51);
    for (int bolt = 0; bolt < 3; ++bolt) {
        double x = rng.range(60, size - 60), y = 0;
        cairo_move_to(cr, x, y);
        // Each step goes down by at least 14, so the loop ends, with the last point at or past the
        // bottom edge.
        while (y < size) {
            x += rng.range(-24, 24);
            y += rng.range(14, 34);
            cairo_line_to(cr, x, y);
        }
        set_colour(cr, d.glow, 0.25f);
        cairo_set_line_width(cr, 8);
        // The same path is needed twice: first wide and faint as a halo, then thin and bright.
        cairo_stroke_preserve(cr);
        set_colour(cr, d.glow, 0.9f);
        cairo_set_line_width(cr, 1.6);
        cairo_stroke(cr);
    }
    scan_lines(canvas, d.glow, 0.05f);
}

void foreground_nodes(Canvas& canvas, const LayerDesign& d) {
    black(canvas);
    cairo_t* cr = canvas.cr();
    Rng rng(d.seed + 61);
    double xs[18], ys[18];
    for (int i = 0; i < 18; ++i) {
        // The distance stays between 170 and 250, so the nodes form a ring and leave the middle
        // empty.
        double a = rng.range(0, float(2 * pi)), r = rng.range(170, 250);
        xs[i] = size / 2 + r * std::cos(a);
        ys[i] = size / 2 + r * std::sin(a);
    }
    set_colour(cr, d.glow, 0.45f);
    cairo_set_line_width(cr, 1.2);
    for (int i = 0; i < 18; ++i)
        for (int j = i + 1; j < 18; ++j)
            if (std::hypot(xs[i] - xs[j], ys[i] - ys[j]) < 150) {
                cairo_move_to(cr, xs[i], ys[i]);
                cairo_line_to(cr, xs[j], ys[j]);
            }
    // All links go in one stroke, so crossings of the half-transparent lines don't show as
    // brighter spots.
    cairo_stroke(cr);
    for (int i = 0; i < 18; ++i)
        add_glow(cr, xs[i], ys[i], 14, d.glow, 1.0f);
    caption(canvas, d, size - 36, 18);
}

// The fifteen layer sets, one look per section of the show; their order follows the music.
const LayerDesign layer_designs[layer_set_count] = {
    {background_sunset,
     mask_vignette,
     foreground_frame,
     {rgb(22, 8, 52), rgb(150, 30, 120), rgb(255, 140, 70)},
     rgb(255, 120, 200),
     101,
     "SARVENITH"},
    {background_nebula,
     mask_porthole,
     foreground_sparkles,
     {rgb(10, 8, 40), rgb(70, 60, 190), rgb(240, 150, 255)},
     rgb(200, 190, 255),
     202,
     nullptr},
    {background_plasma,
     mask_blinds,
     foreground_frame,
     {rgb(20, 0, 60), rgb(0, 160, 200), rgb(255, 60, 200)},
     rgb(120, 255, 255),
     303,
     "QUENDRIL"},
    {background_tunnel,
     mask_diagonal,
     foreground_hud,
     {rgb(0, 20, 30), rgb(20, 130, 140), rgb(255, 210, 110)},
     rgb(255, 200, 90),
     404,
     "125 BPM"},
    {background_fire,
     mask_letterbox,
     foreground_streaks,
     {rgb(30, 4, 0), rgb(220, 60, 10), rgb(255, 230, 140)},
     rgb(255, 150, 60),
     505,
     nullptr},
    {background_marble,
     mask_hexagon,
     foreground_hexes,
     {rgb(10, 30, 70), rgb(90, 170, 220), rgb(235, 250, 255)},
     rgb(150, 230, 255),
     606,
     "ICE"},
    {background_aurora,
     mask_vignette,
     foreground_streaks,
     {rgb(4, 12, 30), rgb(30, 220, 140), rgb(170, 90, 255)},
     rgb(120, 255, 190),
     707,
     nullptr},
    {background_circuit,
     mask_eroded,
     foreground_nodes,
     {rgb(4, 30, 18), rgb(30, 170, 90), rgb(190, 255, 120)},
     rgb(140, 255, 160),
     808,
     "QUENDRIL"},
    {background_sunburst,
     mask_ring,
     foreground_lens,
     {rgb(60, 10, 0), rgb(200, 90, 10), rgb(255, 240, 170)},
     rgb(255, 210, 120),
     909,
     nullptr},
    {background_ocean,
     mask_porthole,
     foreground_bubbles,
     {rgb(0, 12, 40), rgb(0, 90, 140), rgb(150, 255, 240)},
     rgb(140, 230, 255),
     1010,
     nullptr},
    {background_checker,
     mask_vignette,
     foreground_title,
     {rgb(30, 0, 60), rgb(200, 60, 140), rgb(240, 240, 255)},
     rgb(255, 140, 230),
     1111,
     "QUENDRIL"},
    {background_storm,
     mask_diagonal,
     foreground_lightning,
     {rgb(20, 26, 44), rgb(90, 110, 150), rgb(190, 210, 255)},
     rgb(170, 200, 255),
     1212,
     nullptr},
    {background_rose,
     mask_ring,
     foreground_sparkles,
     {rgb(30, 0, 30), rgb(220, 60, 150), rgb(255, 210, 240)},
     rgb(255, 170, 220),
     1313,
     nullptr},
    {background_void,
     mask_vignette,
     foreground_hud,
     {rgb(2, 2, 8), rgb(60, 70, 140), rgb(140, 160, 255)},
     rgb(130, 150, 255),
     1414,
     "BREATHE"},
    {background_spiral,
     mask_light_frame,
     foreground_title,
     {rgb(10, 0, 30), rgb(120, 40, 200), rgb(255, 230, 200)},
     rgb(255, 220, 160),
     1515,
     "QUENDRIL"},
};

// Sets are numbered from 1 while the table starts at 0. Anything outside the range throws before
// the table is read, so callers can pass a number unchecked.
const LayerDesign& design_of(int set) {
    if (set < 1 || set > layer_set_count)
        throw std::out_of_range("layer set " + std::to_string(set) + " is not 1 to 15");
    return layer_designs[set - 1];
}

}  // namespace

std::vector<unsigned char> encode_jpeg(const Picture& picture, int quality) {
    tjhandle handle = tjInitCompress();
    if (!handle)
        throw std::runtime_error("cannot start the JPEG encoder");
    // Starting from null and size 0 makes the library allocate the output itself, which is why it
    // must be released with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    bool grey = picture.channels == 1;
    // The 0 is the row pitch and stands for tightly packed rows, which is how Picture stores them.
    // Colour is kept at full resolution (4:4:4), so thin coloured lines don't smear.
    int status = tjCompress2(handle, picture.pixels.data(), picture.width, 0, picture.height,
                             grey ? TJPF_GRAY : TJPF_RGB, &jpeg, &jpeg_size,
                             grey ? TJSAMP_GRAY : TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
    // The message is copied into a string before the handle that owns it is destroyed.
    std::string error = status ? tjGetErrorStr2(handle) : "";
    tjDestroy(handle);
    if (status) {
        tjFree(jpeg);
        throw std::runtime_error("JPEG encoding failed: " + error);
    }
    std::vector<unsigned char> bytes(jpeg, jpeg + jpeg_size);
    tjFree(jpeg);
    return bytes;
}

Picture draw_loading_picture() {
    Canvas canvas(size, size);
    canvas.fill([](float u, float v) {
        // Stretching and shifting v flattens the light patch slightly and puts its centre at 0.55
        // / 1.15, about 0.48 of the height.
        float r = radius_of(u, v * 1.15f - 0.05f);
        float n = fbm(u * 5, v * 5, 5, 4242);
        float k = 0.05f + 0.22f * std::exp(-r * r * 1.8f) + 0.06f * n;
        return Rgb{k, k, k};
    });
    cairo_t* cr = canvas.cr();
    // Rings behind the title.
    cairo_set_line_width(cr, 1.2);
    for (int i = 0; i < 6; ++i) {
        // Opacity grows from 0.08 for the inner ring to 0.18 for the outer, so each ring needs its
        // own stroke.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08 + i * 0.02);
        cairo_arc(cr, size / 2, 210, 70 + i * 26, 0, 2 * pi);
        cairo_stroke(cr);
    }
    add_glow(cr, size / 2, 200, 220, {0.8f, 0.8f, 0.8f}, 0.25f);
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
    draw_centred_text(cr, "Sarvenith", size / 2, 185, 64);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
    draw_centred_text(cr, "/", size / 2, 237, 26, false);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    draw_centred_text(cr, "Quendril", size / 2, 282, 44);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    draw_centred_text(cr, "loading", size / 2, 436, 14, false);
    return canvas.grey_picture();
}

Picture draw_background(int set) {
    const LayerDesign& d = design_of(set);
    Canvas canvas(size, size);
    d.background(canvas, d);
    return canvas.colour_picture();
}

Picture draw_mask(int set) {
    const LayerDesign& d = design_of(set);
    Canvas canvas(size, size);
    d.mask(canvas, d);
    // The masks paint three equal channels, so the averaging returns the same grey: (3 k + 1) / 3
    // is k in whole numbers.
    return canvas.grey_picture();
}

Picture draw_foreground(int set) {
    const LayerDesign& d = design_of(set);
    Canvas canvas(size, size);
    d.foreground(canvas, d);
    return canvas.colour_picture();
}

Picture draw_flare_sprite() {
    Canvas canvas(flare_sprite_size, flare_sprite_size);
    // A warm white core and a soft halo that reaches zero before the square's edge, so sprites
    // drawn additively show no edges.
    canvas.fill([](float u, float v) {
        float r = radius_of(u, v);
        float halo = std::pow(clamp01(1 - r), 2.2f);
        float core = std::exp(-r * r * 40.0f);
        // The sum is 1.45 in the centre; the clamp makes a small flat area of full brightness
        // there before the falloff starts.
        float k = clamp01(halo * 0.85f + core * 0.6f);
        return Rgb{k, k * 0.93f, k * 0.82f};
    });
    return canvas.colour_picture();
}

Picture draw_texture_map(TextureMap map, int side) {
    Canvas canvas(side, side);
    switch (map) {
        case TextureMap::knot_stripes:
            canvas.fill([](float u, float v) {
                // Whole numbers of waves, 8 across and 2 down, make opposite edges of the texture
                // match.
                float stripe = 0.5f + 0.5f * std::sin(u * float(2 * pi) * 8);
                float band = smoothstep(0.3f, 0.7f, 0.5f + 0.5f * std::sin(v * float(2 * pi) * 2));
                Rgb c = mix(rgb(40, 20, 120), rgb(255, 120, 40), stripe);
                return mix(c, rgb(250, 240, 255), band * 0.35f);
            });
            break;
        case TextureMap::terrain:
            canvas.fill([](float u, float v) {
                // The factor on u equals the fourth argument in each of the tiled noise calls here
                // (8, 6 and 4); change the two together.
                float n = fbm_tiled(u * 8, v * 8, 5, 8, 77);
                // Stretches the contrast: noise up to about 0.14 gets the first colour and from
                // about 0.86 the last.
                Rgb c = ramp3(rgb(30, 70, 40), rgb(120, 110, 70), rgb(240, 240, 250),
                              clamp01(n * 1.4f - 0.2f));
                // Sixteen cells each way, with the first 5% of a cell as its line.
                float grid = (std::fmod(u * 16, 1.0f) < 0.05f || std::fmod(v * 16, 1.0f) < 0.05f)
                                 ? 0.25f
                                 : 0;
                return add(c, Rgb{grid * 0.3f, grid, grid * 0.8f});
            });
            break;
        case TextureMap::moon:
            canvas.fill([](float u, float v) {
                float n = fbm_tiled(u * 6, v * 6, 6, 6, 91);
                float k = 0.35f + 0.55f * n;
                return Rgb{k, k * 0.97f, k * 0.92f};
            });
            {
                // The inner braces end the scope of these variables before the next case label,
                // which may not jump past their initialisation.
                Rng rng(93);
                cairo_t* cr = canvas.cr();
                for (int i = 0; i < 40; ++i) {
                    double x = rng.range(0, side), y = rng.range(0, side);
                    // The largest craters follow the texture's size: 16 pixels for a side of 256.
                    double r = rng.range(2, side / 16.0f);
                    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.35);
                    cairo_arc(cr, x, y, r, 0, 2 * pi);
                    cairo_fill(cr);
                    cairo_set_source_rgba(cr, 1, 1, 1, 0.3);
                    cairo_set_line_width(cr, 1);
                    // Angles turn clockwise from the right because y points down, so this arc lies
                    // on the upper left of the rim.
                    cairo_arc(cr, x, y, r, pi * 0.9, pi * 1.6);
                    cairo_stroke(cr);
                }
            }
            break;
        case TextureMap::planet:
            canvas.fill([](float u, float v) {
                float n = fbm_tiled(u * 4, v * 16, 4, 4, 55);
                // Nearly five bands from top to bottom; the noise shifts their phase and makes the
                // borders wavy.
                float bands = 0.5f + 0.5f * std::sin(v * 30.0f + n * 6.0f);
                return ramp3(rgb(120, 50, 20), rgb(220, 160, 90), rgb(255, 240, 210), bands);
            });
            break;
    }
    return canvas.colour_picture();
}

// Returns the loading picture, then background, foreground and mask of each set, then the flare: 1
// + 15 * 3 + 1 = 47 files.
std::vector<NamedFile> production_pictures() {
    std::vector<NamedFile> files;
    files.push_back({"data\\load\\loading.jpg", encode_jpeg(draw_loading_picture(), 92)});
    for (int set = 1; set <= layer_set_count; ++set) {
        std::string n = std::to_string(set);
        files.push_back(
            {"data\\layers\\BG_layer_" + n + ".jpg", encode_jpeg(draw_background(set), 90)});
        files.push_back(
            {"data\\layers\\FG_layer_" + n + ".jpg", encode_jpeg(draw_foreground(set), 90)});
        files.push_back({"data\\layers\\MSK_layer_" + n + ".jpg", encode_jpeg(draw_mask(set), 90)});
    }
    Picture flare = draw_flare_sprite();
    // Bare pixel bytes without a header: a reader has to know the side length and the three bytes
    // per pixel.
    files.push_back({"data\\flare\\FLARE5.raw", flare.pixels});
    return files;
}
