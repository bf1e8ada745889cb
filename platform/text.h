// Words rasterised into pixel images, over fontconfig (which font file a face name means here) and
// FreeType (the glyphs). It behaves like the classic desktop text call the effects were written
// against: a bold face asked for by name, a height that is the height of the character cell,
// antialiased white on black, the string centred on the reference point with the top of its cell
// there, and a bottom-up image of 32-bit blue, green, red, zero pixels.
#pragma once

#include <string>

// The font file fontconfig gives for a face name in bold (weight 700, upright): the face itself
// when it is installed, otherwise fontconfig's closest match (DejaVu Sans Bold on a plain Debian
// machine). `found` is false only when no font at all can be had.
struct TextFont {
    bool found = false;
    std::string file;
    int index = 0;  // face index within the file
    std::string family;
    std::string style;
};

TextFont text_find_font(const char* face);

// The character cell of `face` scaled for a cell `height` pixels high: the pixels above the
// baseline and below it. Their sum is `height`, give or take the rounding of each.
struct TextCell {
    int ascent = 0;
    int descent = 0;
};

// False when there is no font.
bool text_cell(const char* face, int height, TextCell* cell);

// Draws `length` characters of `text` (bytes read as Latin-1) in `face`, bold, into a new black
// picture of width x rows pixels, and copies it into `pixels` as a bottom-up image (the first row
// is the bottom row), width x rows x 4 bytes of blue, green, red, zero. The string's advance width
// is centred on column x and the top of its character cell lies on row y, both counted from the
// top-left corner; characters outside the picture are cut off. Coverage is antialiased grey.
// With no font at all the picture stays black, one line goes to stderr (once per process) and the
// result is false.
bool text_to_bitmap(int x, int y, int height, const char* text, int length, const char* face,
                    void* pixels, int width, int rows);

// Drops fontconfig's configuration and the FreeType library: the next call reads the font
// configuration anew (FONTCONFIG_FILE included) and may report a missing font again. For tests.
void text_reset();
