// Archive pictures: JPEG entries of data.dat decoded into pixel blocks, and a texture drawn over
// the whole viewport.
//
// A pixel block holds rows from the top row down, packed without gaps, 1 byte per pixel (grey) or
// 3 (red, green, blue). Blocks come from alloc_zeroed and go back with free_block and their size.
#pragma once

#include <cstdint>

#include <GL/gl.h>

struct RgbPicture {
    uint32_t width;
    uint32_t height;
    unsigned char* pixels;  // width x height x 3 bytes, a zeroed block
};

// The archive every picture is read from, relative to the production's folder (the working
// directory of the player).
inline constexpr const char* archive_file_name = "data.dat";

// Decodes the JPEG entry into a new block of exactly width x height x bytes_per_pixel bytes: the
// caller states the layout its upload expects. A missing or undecodable entry, or a picture of
// another size or channel count, gives a black block of that layout and one line on stderr
// naming the entry, so an upload never reads beyond the block.
unsigned char* load_archive_image(const char* entry_name, uint32_t width, uint32_t height,
                                  uint32_t bytes_per_pixel);

// Fills `picture` with the decoded size and a new block of 3 bytes per pixel; the previous
// contents are overwritten, not released. False (and picture left empty: 0 x 0, no block) when
// the entry is missing or is not a colour JPEG; the caller then uses no texture.
bool load_archive_picture(RgbPicture* picture, const char* entry_name);

// Draws `texture` over the whole viewport, upright, and leaves every GL setting as it found it.
void draw_fullscreen_texture(GLuint texture);
