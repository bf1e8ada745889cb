// Words rasterised by the page's 2D canvas, for the browser build: the same cell rules as the
// native rasteriser (platform/text.cpp): a bold face asked for by name (the browser's nearest
// where it lacks it), the em scaled so the font's ascent and descent span the cell, the advance
// width centred on x, the top of the cell on y, antialiased white on black, copied bottom-up as
// blue, green, red, zero.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/text.h"

// Draws into a canvas of width x rows and copies its red channel into `grey` (width x rows,
// top row first); the cell's ascent and descent into cell[0], cell[1]. 0 when there is no 2D
// canvas.
EM_JS(int, page_text_grey,
      (const char* text, int length, const char* face, int height, int x, int y, uint8_t* grey,
       int width, int rows, int* cell),
      {
          var canvas = Module.textCanvas || (Module.textCanvas = document.createElement('canvas'));
          canvas.width = Math.max(width, 1);
          canvas.height = Math.max(rows, 1);
          // Read back after every word: a canvas kept in main memory, not on the GPU.
          var context = canvas.getContext('2d', {willReadFrequently : true});
          if (!context)
              return 0;
          var family = '"' + UTF8ToString(face) + '", "DejaVu Sans", Verdana, sans-serif';
          context.font = 'bold 100px ' + family;
          var probe = context.measureText('Hg');
          var ascent = probe.fontBoundingBoxAscent, descent = probe.fontBoundingBoxDescent;
          if (!(ascent + descent > 0)) {
              ascent = 80;
              descent = 20;
          }
          var em = height * 100 / (ascent + descent);
          var cellAscent = Math.round(ascent * em / 100);
          HEAP32[cell >> 2] = cellAscent;
          HEAP32[(cell >> 2) + 1] = height - cellAscent;
          if (grey == 0)
              return 1;
          var words = String();
          for (var i = 0; i < length; ++i)
              words += String.fromCharCode(HEAPU8[text + i]);
          context.fillStyle = 'black';
          context.fillRect(0, 0, width, rows);
          context.font = 'bold ' + em + 'px ' + family;
          context.textBaseline = 'alphabetic';
          context.textAlign = 'center';
          context.fillStyle = 'white';
          context.fillText(words, x, y + cellAscent);
          var data = context.getImageData(0, 0, width, rows).data;
          for (var p = 0; p < width * rows; ++p)
              HEAPU8[grey + p] = data[4 * p];
          return 1;
      });

TextFont text_find_font(const char* face) {
    TextFont font;
    font.found = true;
    font.file = "(the browser's)";
    font.family = face;
    font.style = "Bold";
    return font;
}

bool text_cell(const char* face, int height, TextCell* cell) {
    int metrics[2] = {0, 0};
    if (!page_text_grey("", 0, face, height, 0, 0, nullptr, 1, 1, metrics))
        return false;
    cell->ascent = metrics[0];
    cell->descent = metrics[1];
    return true;
}

bool text_to_bitmap(int x, int y, int height, const char* text, int length, const char* face,
                    void* pixels, int width, int rows) {
    std::vector<uint8_t> grey(size_t(width) * rows);
    int metrics[2] = {0, 0};
    auto* out = static_cast<uint8_t*>(pixels);
    std::memset(out, 0, size_t(width) * rows * 4);
    if (!page_text_grey(text, length, face, height, x, y, grey.data(), width, rows, metrics))
        return false;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* from = grey.data() + size_t(row) * width;
        uint8_t* to = out + size_t(rows - 1 - row) * width * 4;
        for (int column = 0; column < width; ++column)
            to[4 * column] = to[4 * column + 1] = to[4 * column + 2] = from[column];
    }
    return true;
}

void text_reset() {}
