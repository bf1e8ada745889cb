#include "platform/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Weight 700 on the 100-900 scale of font files; fontconfig has its own scale.
constexpr int bold_weight = 700;

struct TextState {
    FcConfig* config = nullptr;
    FT_Library library = nullptr;
    bool missing_font_reported = false;
};

TextState text_state;

bool ready() {
    static bool released_at_exit = false;
    if (!released_at_exit) {
        // Fontconfig keeps blocks that only releasing its configuration gives back; leak checkers
        // would otherwise report them.
        released_at_exit = true;
        atexit(text_reset);
    }
    if (!text_state.config)
        text_state.config = FcInitLoadConfigAndFonts();
    if (!text_state.library && FT_Init_FreeType(&text_state.library) != 0)
        text_state.library = nullptr;
    return text_state.config && text_state.library;
}

std::string pattern_string(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
        return {};
    return reinterpret_cast<const char*>(value);
}

// An open FreeType face of the font for `face`, closed when it goes out of scope.
struct OpenFace {
    FT_Face face = nullptr;
    explicit OpenFace(const char* face_name) {
        TextFont font = text_find_font(face_name);
        if (!font.found || FT_New_Face(text_state.library, font.file.c_str(), font.index, &face))
            face = nullptr;
        if (face)
            FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    }
    ~OpenFace() {
        if (face)
            FT_Done_Face(face);
    }
    OpenFace(const OpenFace&) = delete;
    OpenFace& operator=(const OpenFace&) = delete;
};

// The cell is what the font declares for its whole character set: the Windows ascent and descent
// of the OS/2 table, as the classic text call measures it, or the horizontal header's where a font
// has no such table.
void cell_units(FT_Face face, long* ascent, long* descent) {
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        *ascent = os2->usWinAscent;
        *descent = os2->usWinDescent;
    } else {
        *ascent = face->ascender;
        *descent = -face->descender;
    }
}

// Scales `face` so that ascent + descent spans `height` pixels, and tells the cell in pixels.
bool scale_to_cell(FT_Face face, int height, TextCell* cell) {
    long ascent = 0, descent = 0;
    cell_units(face, &ascent, &descent);
    if (!FT_IS_SCALABLE(face) || ascent + descent <= 0) {
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(height)) != 0)
            return false;
        cell->ascent = int(face->size->metrics.ascender >> 6);
        cell->descent = height - cell->ascent;
        return true;
    }
    double em_pixels = double(height) * face->units_per_EM / double(ascent + descent);
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em_pixels * 64)), 72, 72) != 0)
        return false;
    // From the scale FreeType settled on (it may round the size for hinting), so the baseline
    // sits where the glyphs were scaled for.
    cell->ascent = int(std::lround(FT_MulFix(ascent, face->size->metrics.y_scale) / 64.0));
    cell->descent = height - cell->ascent;
    return true;
}

// Hinted advances are whole pixels, as the classic call lays strings out; no kerning.
int advance_pixels(FT_GlyphSlot glyph) {
    return int((glyph->advance.x + 32) >> 6);
}

int string_advance(FT_Face face, const unsigned char* text, int length) {
    int width = 0;
    for (int i = 0; i < length; ++i) {
        if (FT_Load_Char(face, text[i], FT_LOAD_DEFAULT) == 0)
            width += advance_pixels(face->glyph);
    }
    return width;
}

uint8_t coverage_at(const FT_Bitmap& bitmap, int column, int row) {
    const unsigned char* line = bitmap.buffer + row * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
        return (line[column >> 3] & (0x80 >> (column & 7))) ? 255 : 0;
    return line[column];
}

// White over what is there, by coverage; only the part of the glyph inside the picture.
void blend_glyph(const FT_Bitmap& bitmap, int left, int top, uint8_t* grey, int width, int rows) {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
        return;
    for (int row = 0; row < int(bitmap.rows); ++row) {
        int y = top + row;
        if (y < 0 || y >= rows)
            continue;
        for (int column = 0; column < int(bitmap.width); ++column) {
            int x = left + column;
            if (x < 0 || x >= width)
                continue;
            uint8_t& out = grey[size_t(y) * width + x];
            int coverage = coverage_at(bitmap, column, row);
            out = uint8_t(out + ((255 - out) * coverage + 127) / 255);
        }
    }
}

void draw_string(FT_Face face, int x, int baseline, const unsigned char* text, int length,
                 uint8_t* grey, int width, int rows) {
    int pen = x - string_advance(face, text, length) / 2;
    for (int i = 0; i < length; ++i) {
        if (FT_Load_Char(face, text[i], FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
            continue;
        FT_GlyphSlot glyph = face->glyph;
        blend_glyph(glyph->bitmap, pen + glyph->bitmap_left, baseline - glyph->bitmap_top, grey,
                    width, rows);
        pen += advance_pixels(glyph);
    }
}

// Grey rows, top row first, into blue-green-red-zero pixels, bottom row first.
void copy_bottom_up(const uint8_t* grey, uint8_t* pixels, int width, int rows) {
    for (int row = 0; row < rows; ++row) {
        const uint8_t* from = grey + size_t(rows - 1 - row) * width;
        uint8_t* to = pixels + size_t(row) * width * 4;
        for (int column = 0; column < width; ++column) {
            to[4 * column + 0] = from[column];
            to[4 * column + 1] = from[column];
            to[4 * column + 2] = from[column];
            to[4 * column + 3] = 0;
        }
    }
}

void report_missing_font(const char* face) {
    if (text_state.missing_font_reported)
        return;
    text_state.missing_font_reported = true;
    fprintf(stderr, "sarvenith: no font for \"%s\" (fontconfig found none); words are not drawn\n",
            face);
}

}  // namespace

TextFont text_find_font(const char* face) {
    TextFont font;
    if (!ready())
        return font;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(bold_weight));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(text_state.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(text_state.config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return font;
    font.file = pattern_string(match, FC_FILE);
    FcPatternGetInteger(match, FC_INDEX, 0, &font.index);
    font.family = pattern_string(match, FC_FAMILY);
    font.style = pattern_string(match, FC_STYLE);
    font.found = !font.file.empty();
    FcPatternDestroy(match);
    return font;
}

bool text_cell(const char* face, int height, TextCell* cell) {
    if (!ready())
        return false;
    OpenFace open(face);
    return open.face && scale_to_cell(open.face, height, cell);
}

bool text_to_bitmap(int x, int y, int height, const char* text, int length, const char* face,
                    void* pixels, int width, int rows) {
    std::vector<uint8_t> grey(size_t(width) * rows, 0);
    bool drawn = false;
    if (ready()) {
        OpenFace open(face);
        TextCell cell;
        if (open.face && scale_to_cell(open.face, height, &cell)) {
            draw_string(open.face, x, y + cell.ascent, reinterpret_cast<const unsigned char*>(text),
                        length, grey.data(), width, rows);
            drawn = true;
        }
    }
    if (!drawn)
        report_missing_font(face);
    copy_bottom_up(grey.data(), static_cast<uint8_t*>(pixels), width, rows);
    return drawn;
}

void text_reset() {
    if (text_state.library)
        FT_Done_FreeType(text_state.library);
    if (text_state.config)
        FcConfigDestroy(text_state.config);
    text_state = TextState{};
}
