/*
 * Turns seeds and coordinates into repeatable random numbers, colours and noise values. Both the
 * plain and the tiling fractal sums run through one loop, which layers wrapped_noise, itself a
 * blend of hashed lattice corners. Only Rng keeps state, so its results depend on call order; the
 * noise functions depend on their arguments alone.
 */
#include "content/pictures/procedural.h"

#include <cmath>

uint32_t Rng::next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return uint32_t((state * 0x2545F4914F6CDD1Dull) >> 32);
}

float Rng::unit() {
    // The top 24 bits fit a float exactly, so the largest result stays just below 1.
    return float(next() >> 8) * (1.0f / 16777216.0f);
}

float Rng::range(float low, float high) {
    return low + (high - low) * unit();
}

Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb ramp3(Rgb a, Rgb b, Rgb c, float t) {
    t = clamp01(t);
    return t < 0.5f ? mix(a, b, t * 2) : mix(b, c, t * 2 - 1);
}

Rgb scale(Rgb a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}

Rgb add(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}

float clamp01(float v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

float smoothstep(float edge0, float edge1, float v) {
    // The edges must differ, since their gap is the divisor.
    float t = clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// A hash of a lattice point to [0, 1].
static float lattice(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return float(h & 0xFFFFFF) * (1.0f / 16777215.0f);
}

static float wrapped_noise(float x, float y, int period, uint32_t seed) {
    // Floor, unlike a plain cast, keeps negatives continuous: -0.25 gives cell -1, fraction 0.75.
    float fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](int px, int py) {
        if (period > 0) {
            // The remainder keeps the sign of px, hence the second step: with period 4, -1 becomes
            // 3.
            px = ((px % period) + period) % period;
            py = ((py % period) + period) % period;
        }
        return lattice(px, py, seed);
    };
    float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

float value_noise(float x, float y, uint32_t seed) {
    return wrapped_noise(x, y, 0, seed);
}

float fbm(float x, float y, int octaves, uint32_t seed) {
    return fbm_tiled(x, y, octaves, 0, seed);
}

float fbm_tiled(float x, float y, int octaves, int period, uint32_t seed) {
    float sum = 0, weight = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += weight * wrapped_noise(x, y, period, seed + uint32_t(i) * 101u);
        total += weight;
        x *= 2;
        y *= 2;
        // Grows with the coordinates so every octave repeats over the same span; 0, meaning no
        // wrap, stays 0.
        period *= 2;
        weight *= 0.5f;
    }
    // Three octaves weigh 0.875 in total; at least one is needed, or this is 0 / 0.
    return sum / total;
}

float plasma(float x, float y, float phase) {
    float v = std::sin(x * 1.7f + phase) + std::sin(y * 2.3f - phase * 0.7f) +
              std::sin((x + y) * 1.3f + phase * 1.3f) +
              std::sin(std::sqrt(x * x * 2.1f + y * y * 1.6f) * 2.2f - phase);
    // Four sines span -4 to 4, which maps to 0 to 1.
    return v * 0.125f + 0.5f;
}
