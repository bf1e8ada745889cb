// The flare sprite both FlareFX and TextWriter draw with: "data\flare\FLARE5.raw", 64 x 64 raw
// red-green-blue texels with no header, the first row being the row at texture coordinate t = 0.
#pragma once

#include <GL/gl.h>

#include <cstdint>

constexpr uint32_t flare_sprite_side = 64;
constexpr uint32_t flare_sprite_bytes = flare_sprite_side * flare_sprite_side * 3;  // 12288
inline constexpr const char* flare_sprite_entry = "data\\flare\\FLARE5.raw";

// Enables 2D texturing, makes a new texture name, binds it and uploads the sprite as level 0 (3
// components, linear magnification, nearest minification, no mipmaps). The upload always reads a
// whole 12288-byte block: a short or missing entry is copied into a zeroed block first, so the
// missing texels are black and nothing past the extracted bytes is ever read.
// During the load pass (loading_entries set) the texels extracted are kept for the pass's second
// reader, until forget_kept_flare_sprite.
GLuint load_flare_sprite_texture();

// Announces the sprite's extraction to the read-ahead (assets/read_ahead.h), for a load pass that
// loads FlareFX or TextWriter; the second of them keeps the first one's texels.
void announce_flare_sprite_read();

// Gives back the texels kept by the load pass; the load pass calls it as it ends.
void forget_kept_flare_sprite();
