// PNG files of RGB pictures (captured frames, test output).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `rgb` (width x height x 3 bytes, the first row the top) as an 8-bit RGB PNG. The written
// bytes depend only on the pixels, so the same picture always gives the same file. True only once
// the file is checked: its compressed rows inflate back to the rows, and it reads back as the bytes
// meant for it (false, with errno set, otherwise; the caller removes what is there).
bool png_write_rgb(const std::string& path, const uint8_t* rgb, int width, int height);

// The two halves of png_write_rgb, for writers that encode frames on several threads and write
// the files in order. png_encode_rgb makes the file's bytes in `file`, checked: the compressed rows
// inflate back to the rows (false, with errno set, otherwise). Each thread keeps its own encoder.
bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& file);

// The same file as png_encode_rgb of the RGB rows rgb_from_gl_rgba makes of `rgba`, made from GL's
// read-back itself: RGBA rows, the first row the bottom (the alpha is dropped and the rows taken
// in the picture's order as they are filtered, with no RGB copy between).
bool png_encode_gl_rgba(const uint8_t* rgba, int width, int height, std::vector<uint8_t>& file);

// Writes `file` to `path` and reads it back: true only when the file holds those bytes and no
// more (false, with errno set, otherwise; the caller removes what is there).
bool png_write_file(const std::string& path, const std::vector<uint8_t>& file);

// Writes `file` as `name` in the folder `folder` so that the name only ever shows the whole file,
// checked: the bytes go to an unnamed file in the folder (O_TMPFILE), are read back, and only then
// is the file named (replacing a file of that name). A process stopped on the way, by a signal
// or anything else, leaves nothing behind. Where the folder's file system has no unnamed files,
// as png_write_file of the path. False, with errno set, otherwise.
bool png_write_file_in_folder(const std::string& folder, const std::string& name,
                              const std::vector<uint8_t>& file);

// Reads an 8-bit RGB or RGBA PNG into RGB rows, the first row the top. False when the file is
// missing or is not such a PNG.
bool png_read_rgb(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height);
