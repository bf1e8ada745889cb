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

// Reads an 8-bit RGB or RGBA PNG into RGB rows, the first row the top. False when the file is
// missing or is not such a PNG.
bool png_read_rgb(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height);
