#include "platform/png_file.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <unistd.h>

#include <bit>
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

// The encoder's state kept for each thread that encodes: a capture encodes tens of thousands of
// frames on a few threads, and a compressor costs a few hundred KB to set up. Each buffer keeps
// its size from one frame to the next (no block is zeroed again).
struct PngEncoder {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor{
        nullptr, libdeflate_free_compressor};
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor{
        nullptr, libdeflate_free_decompressor};
    std::vector<uint8_t> filtered;    // the rows, each behind its filter byte
    std::vector<uint8_t> difference;  // one RGBA row less the row above it
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> file;       // png_write_rgb's whole file, written with one call
    std::vector<uint8_t> inflated;   // the compressed rows inflated again
    std::vector<uint8_t> read_back;  // the file read back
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

constexpr uint8_t up_filter = 2;  // each byte less the byte above it

// `to` = `from` less `above`, byte by byte; the three never overlap, which lets the compiler
// take the bytes a vector at a time.
void subtract_row(const uint8_t* __restrict from, const uint8_t* __restrict above,
                  uint8_t* __restrict to, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        to[i] = uint8_t(from[i] - above[i]);
}

// Every row behind the Up filter (the first row as it is, there being no row above): the show's
// frames repeat much from one row to the next (scanlines, flat backgrounds), and this gives the
// smallest files for the cost of one subtraction a byte.
void filter_rows_up(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& out) {
    size_t row_bytes = size_t(width) * 3;
    out.resize((row_bytes + 1) * height);
    uint8_t* to = out.data();
    for (int row = 0; row < height; ++row) {
        const uint8_t* from = rgb + row * row_bytes;
        *to++ = up_filter;
        if (row == 0) {
            std::memcpy(to, from, row_bytes);
        } else {
            subtract_row(from, from - row_bytes, to, row_bytes);
        }
        to += row_bytes;
    }
}

// An RGBA row as RGB, the alpha dropped: four pixels (16 bytes in, 12 out) at a time through
// three words, the rest a pixel at a time.
static_assert(std::endian::native == std::endian::little, "drop_alpha reads pixels as words");
void drop_alpha(const uint8_t* __restrict rgba, uint8_t* __restrict rgb, int width) {
    constexpr int pixels_per_step = 4;
    int x = 0;
    for (; x + pixels_per_step <= width; x += pixels_per_step) {
        uint32_t in[4];
        std::memcpy(in, rgba + 4 * x, sizeof in);
        // Little-endian words: byte 0 of a pixel (red) is the word's low byte.
        uint32_t out[3] = {(in[0] & 0xFFFFFF) | (in[1] << 24),
                           ((in[1] >> 8) & 0xFFFF) | (in[2] << 16),
                           ((in[2] >> 16) & 0xFF) | (in[3] << 8)};
        std::memcpy(rgb + 3 * x, out, sizeof out);
    }
    for (; x < width; ++x) {
        rgb[3 * x] = rgba[4 * x];
        rgb[3 * x + 1] = rgba[4 * x + 1];
        rgb[3 * x + 2] = rgba[4 * x + 2];
    }
}

// The rows filter_rows_up makes of the RGB picture rgb_from_gl_rgba makes of `rgba` (GL's rows,
// the first the bottom): the same bytes, because the Up filter's difference of two bytes is the
// same whether the alpha is dropped before or after it, and the picture's row above a row is the
// next one up in GL's order. `difference` holds one RGBA row between the two steps.
void filter_gl_rows_up(const uint8_t* rgba, int width, int height, std::vector<uint8_t>& out,
                       std::vector<uint8_t>& difference) {
    size_t row_bytes = size_t(width) * 3, gl_row_bytes = size_t(width) * 4;
    out.resize((row_bytes + 1) * height);
    difference.resize(gl_row_bytes);
    uint8_t* to = out.data();
    for (int row = 0; row < height; ++row) {
        const uint8_t* from = rgba + size_t(height - 1 - row) * gl_row_bytes;
        *to++ = up_filter;
        if (row == 0) {
            drop_alpha(from, to, width);
        } else {
            subtract_row(from, from + gl_row_bytes, difference.data(), gl_row_bytes);
            drop_alpha(difference.data(), to, width);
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
    e.inflated.resize(e.filtered.size());
    size_t inflated = 0;
    return libdeflate_zlib_decompress(e.decompressor.get(), e.compressed.data(), packed,
                                      e.inflated.data(), e.inflated.size(),
                                      &inflated) == LIBDEFLATE_SUCCESS &&
           inflated == e.filtered.size() && e.inflated == e.filtered;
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

// Writes all of `bytes` to `fd`; false, with errno set, when it cannot (a full disk).
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = write(fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        left -= size_t(written);
    }
    return true;
}

// The open file `fd` holds `bytes` and nothing more.
bool descriptor_holds(int fd, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& scratch) {
    scratch.resize(bytes.size() + 1);
    size_t got = 0;
    while (got < scratch.size()) {
        ssize_t read = pread(fd, scratch.data() + got, scratch.size() - got, off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += size_t(read);
    }
    return got == bytes.size() && std::memcmp(scratch.data(), bytes.data(), bytes.size()) == 0;
}

// Gives the unnamed file `fd` the name `path`, through /proc as open(2) shows (linking by the
// descriptor itself needs a capability), replacing a file of that name as fopen's "wb" would.
bool name_unnamed_file(int fd, const std::string& path) {
    char own_path[64];
    snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (linkat(AT_FDCWD, own_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == ENOENT && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
            return true;  // no /proc, but the capability
        if (errno != EEXIST || unlink(path.c_str()) != 0)
            return false;
    }
    return false;
}

// The encoder of this thread, with its compressor made on first use.
PngEncoder* thread_encoder() {
    PngEncoder& e = png_encoder;
    if (!e.compressor)
        e.compressor.reset(libdeflate_alloc_compressor(1));
    return e.compressor ? &e : nullptr;
}

// The file of the rows in e.filtered: the signature, the header, the rows compressed in one
// chunk, the end. False, with errno set, when the rows do not inflate back.
bool put_file_together(PngEncoder& e, int width, int height, std::vector<uint8_t>& file) {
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
    file.assign(signature, signature + 8);
    put_chunk(file, "IHDR", header.data(), header.size());
    put_chunk(file, "IDAT", e.compressed.data(), packed);
    put_chunk(file, "IEND", nullptr, 0);
    return true;
}

}  // namespace

// The file is put together here rather than through libpng: the rows are filtered in one pass and
// libdeflate's fastest level compresses the whole frame in one call, a little faster than libpng
// over zlib row by row, and with the Up filter the show's frames come out about a sixth smaller.
bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& file) {
    PngEncoder* e = thread_encoder();
    if (!e || width <= 0 || height <= 0)
        return false;
    filter_rows_up(rgb, width, height, e->filtered);
    return put_file_together(*e, width, height, file);
}

bool png_encode_gl_rgba(const uint8_t* rgba, int width, int height, std::vector<uint8_t>& file) {
    PngEncoder* e = thread_encoder();
    if (!e || width <= 0 || height <= 0)
        return false;
    filter_gl_rows_up(rgba, width, height, e->filtered, e->difference);
    return put_file_together(*e, width, height, file);
}

bool png_write_file(const std::string& path, const std::vector<uint8_t>& file) {
    FilePtr out(fopen(path.c_str(), "wb"));
    if (!out)
        return false;
    bool written = fwrite(file.data(), 1, file.size(), out.get()) == file.size();
    if (!written || fclose(out.release()) != 0)
        return false;
    if (!file_holds(path, file, png_encoder.read_back)) {
        errno = EIO;
        return false;
    }
    return true;
}

bool png_write_file_in_folder(const std::string& folder, const std::string& name,
                              const std::vector<uint8_t>& file) {
    std::string path = folder + "/" + name;
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        return png_write_file(path, file);  // a file system without unnamed files
    if (fd < 0)
        return false;
    bool written = write_all(fd, file);
    if (written && !descriptor_holds(fd, file, png_encoder.read_back)) {
        written = false;
        errno = EIO;
    }
    bool named = written && name_unnamed_file(fd, path);
    int error = errno;
    if (close(fd) != 0 && named) {
        error = errno;
        unlink(path.c_str());
        named = false;
    }
    errno = error;
    return named;
}

bool png_write_rgb(const std::string& path, const uint8_t* rgb, int width, int height) {
    PngEncoder& e = png_encoder;
    return png_encode_rgb(rgb, width, height, e.file) && png_write_file(path, e.file);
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
