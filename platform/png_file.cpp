#include "platform/png_file.h"

#include <libdeflate.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The encoder's state kept for the thread that writes: a capture writes tens of thousands of
// frames from one thread, and a compressor costs a few hundred KB to set up.
struct PngEncoder {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{
        nullptr, libdeflate_free_compressor};
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor{
        nullptr, libdeflate_free_decompressor};
    std::vector<uint8_t> filtered;  // the rows, each behind its filter byte
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> file;     // the whole file, written with one call
    std::vector<uint8_t> checked;  // the rows inflated again, then the file read back
};
thread_local PngEncoder png_encoder;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// Appends a chunk: its length, its type, its data and the CRC of the type and the data.
void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    put_u32(out, uint32_t(size));
    size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_u32(out, libdeflate_crc32(0, out.data() + type_at, 4 + size));
}

// Every row behind the Up filter (each byte less the byte above it; the first row as it is):
// the show's frames repeat much from one row to the next (scanlines, flat backgrounds), and this
// gives the smallest files for the cost of one subtraction a byte.
void filter_rows_up(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& out) {
    size_t row_bytes = size_t(width) * 3;
    out.resize((row_bytes + 1) * height);
    uint8_t* to = out.data();
    for (int row = 0; row < height; ++row) {
        const uint8_t* from = rgb + row * row_bytes;
        *to++ = 2;  // Up
        if (row == 0) {
            std::memcpy(to, from, row_bytes);
        } else {
            const uint8_t* above = from - row_bytes;
            for (size_t i = 0; i < row_bytes; ++i)
                to[i] = uint8_t(from[i] - above[i]);
        }
        to += row_bytes;
    }
}

// The compressed rows inflate back to exactly the filtered rows: the check of the encoding, at a
// fraction of a full decode's cost.
bool inflates_back(PngEncoder& e, size_t packed) {
    if (!e.decompressor)
        e.decompressor.reset(libdeflate_alloc_decompressor());
    if (!e.decompressor)
        return false;
    e.checked.resize(e.filtered.size());
    size_t inflated = 0;
    return libdeflate_zlib_decompress(e.decompressor.get(), e.compressed.data(), packed,
                                      e.checked.data(), e.checked.size(),
                                      &inflated) == LIBDEFLATE_SUCCESS &&
           inflated == e.filtered.size() && e.checked == e.filtered;
}

// The file at `path` holds `bytes` and nothing more.
bool file_holds(const std::string& path, const std::vector<uint8_t>& bytes,
                std::vector<uint8_t>& scratch) {
    FilePtr file(fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    scratch.resize(bytes.size() + 1);
    return fread(scratch.data(), 1, scratch.size(), file.get()) == bytes.size() &&
           std::memcmp(scratch.data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

// The file is put together here rather than through libpng: the rows are filtered in one pass and
// libdeflate's fastest level compresses the whole frame in one call, a little faster than libpng
// over zlib row by row, and with the Up filter the show's frames come out about a sixth smaller.
bool png_write_rgb(const std::string& path, const uint8_t* rgb, int width, int height) {
    PngEncoder& e = png_encoder;
    if (!e.compressor)
        e.compressor.reset(libdeflate_alloc_compressor(1));
    if (!e.compressor || width <= 0 || height <= 0)
        return false;
    filter_rows_up(rgb, width, height, e.filtered);

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_u32(header, uint32_t(width));
    put_u32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive, no interlace

    size_t bound = libdeflate_zlib_compress_bound(e.compressor.get(), e.filtered.size());
    e.compressed.resize(bound);
    size_t packed = libdeflate_zlib_compress(e.compressor.get(), e.filtered.data(),
                                             e.filtered.size(), e.compressed.data(), bound);
    if (packed == 0 || !inflates_back(e, packed)) {
        errno = EIO;
        return false;
    }
    e.file.assign(signature, signature + 8);
    put_chunk(e.file, "IHDR", header.data(), header.size());
    put_chunk(e.file, "IDAT", e.compressed.data(), packed);
    put_chunk(e.file, "IEND", nullptr, 0);

    FilePtr file(fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    bool written = fwrite(e.file.data(), 1, e.file.size(), file.get()) == e.file.size();
    if (!written || fclose(file.release()) != 0)
        return false;
    if (!file_holds(path, e.file, e.checked)) {
        errno = EIO;
        return false;
    }
    return true;
}

bool png_read_rgb(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = int(image.width);
    height = int(image.height);
    return true;
}
