// Procedural textures for the production's pictures: seeded noise, plasma and colour ramps.
// Everything is a pure function of its arguments, so the same sources give the same pictures.
#pragma once

#include <cstdint>

// A small seeded generator (xorshift64*): the same seed gives the same sequence everywhere.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t next();
    float unit();                        // uniform in [0, 1)
    float range(float low, float high);  // uniform in [low, high)
};

struct Rgb {
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t);
// A ramp through three colours: a at 0, b at 0.5, c at 1.
Rgb ramp3(Rgb a, Rgb b, Rgb c, float t);
Rgb scale(Rgb a, float k);
Rgb add(Rgb a, Rgb b);

float clamp01(float v);
float smoothstep(float edge0, float edge1, float v);

// Smooth value noise in [0, 1] on a lattice of unit cells; `seed` picks the lattice.
float value_noise(float x, float y, uint32_t seed);
// Fractal sum of `octaves` noise layers, each twice as fine and half as strong, in [0, 1].
float fbm(float x, float y, int octaves, uint32_t seed);
// Noise whose lattice wraps every `period` cells, for texture maps that tile.
float fbm_tiled(float x, float y, int octaves, int period, uint32_t seed);
// The classic plasma: a sum of four sine waves, in [0, 1].
float plasma(float x, float y, float phase);
