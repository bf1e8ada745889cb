#include "assets/images.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/diagnose.h"
#include "archive/extract.h"
#include "assets/read_ahead.h"
#include "platform/blocks.h"

// Larger than any texture an OpenGL 1.1 driver takes; a header that claims more is not trusted
// with a block of that size.
static constexpr int largest_side = 8192;

// One decoder for each thread that decodes (the read-ahead's workers and the loader's thread),
// given back when the thread ends.
struct JpegDecoder {
    tjhandle handle = nullptr;
    ~JpegDecoder() {
        if (handle)
            tjDestroy(handle);
    }
};
static thread_local JpegDecoder decoder_of_thread;

static bool decoder_ready() {
    if (!decoder_of_thread.handle)
        decoder_of_thread.handle = tjInitDecompress();
    return decoder_of_thread.handle != nullptr;
}

// One decode into `pixels` with a pitch of exactly one row. A warning (damaged data made up for,
// extra bytes) still leaves a whole picture; false on a real failure.
static bool decode_into(const unsigned char* bytes, uint32_t count, unsigned char* pixels,
                        int width, int height, int pixel_format, bool* warning) {
    int pitch = width * tjPixelSize[pixel_format];
    if (tjDecompress2(decoder_of_thread.handle, bytes, count, pixels, width, pitch, height,
                      pixel_format, 0) == 0)
        return true;
    if (tjGetErrorCode(decoder_of_thread.handle) != TJERR_WARNING)
        return false;
    *warning = true;
    return true;
}

// Grey by luminance (ITU-R BT.601 weights, as JPEG's own colour transform), in place: the first
// pixel_count bytes of `pixels` receive the grey levels of its pixel_count RGB pixels.
static void rgb_to_grey(unsigned char* pixels, size_t pixel_count) {
    for (size_t i = 0; i < pixel_count; ++i) {
        const unsigned char* p = pixels + i * 3;
        pixels[i] = uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
    }
}

// A CMYK (or YCCK) JPEG: decoded to its four inks, then to RGB. Such files are written as
// Photoshop writes them, with every ink stored inverted, so red is C x K / 255 of the stored
// values. Colour management is beyond a picture for a texture: this is the plain conversion.
static bool decode_cmyk(const unsigned char* bytes, uint32_t count, unsigned char* rgb, int width,
                        int height, bool* warning) {
    size_t pixel_count = size_t(width) * size_t(height);
    size_t size = pixel_count * 4;
    auto* inks = static_cast<unsigned char*>(alloc_zeroed(size));
    bool decoded = decode_into(bytes, count, inks, width, height, TJPF_CMYK, warning);
    for (size_t i = 0; decoded && i < pixel_count; ++i) {
        const unsigned char* ink = inks + i * 4;
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = uint8_t((ink[c] * ink[3] + 127) / 255);
    }
    free_block(inks, size);
    return decoded;
}

unsigned char* jpeg_decode(const unsigned char* bytes, uint32_t count, PictureLayout* layout,
                           bool* warning, uint32_t bytes_per_pixel, JpegColours* stored) {
    *layout = PictureLayout{0, 0, 0};
    bool damaged = false;
    if (warning)
        *warning = false;
    if (!bytes || count == 0 || !decoder_ready())
        return nullptr;

    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder_of_thread.handle, bytes, count, &width, &height, &subsampling,
                            &colorspace) != 0) {
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > largest_side || height > largest_side)
        return nullptr;

    JpegColours colours = colorspace == TJCS_GRAY ? JpegColours::grey
                          : colorspace == TJCS_CMYK || colorspace == TJCS_YCCK
                              ? JpegColours::cmyk
                              : JpegColours::colour;
    if (stored)
        *stored = colours;
    if (bytes_per_pixel == 0)
        bytes_per_pixel = colours == JpegColours::grey ? 1 : 3;
    size_t pixel_count = size_t(width) * size_t(height);
    // A CMYK picture goes through RGB even when grey is wanted: the block holds the RGB first.
    size_t size = pixel_count * (colours == JpegColours::cmyk ? 3 : bytes_per_pixel);
    auto* pixels = static_cast<unsigned char*>(alloc_zeroed(size));
    bool decoded = colours == JpegColours::cmyk
                       ? decode_cmyk(bytes, count, pixels, width, height, &damaged)
                       : decode_into(bytes, count, pixels, width, height,
                                     bytes_per_pixel == 1 ? TJPF_GRAY : TJPF_RGB, &damaged);
    if (!decoded) {
        free_block(pixels, size);
        return nullptr;
    }
    if (colours == JpegColours::cmyk && bytes_per_pixel == 1) {
        rgb_to_grey(pixels, pixel_count);
        auto* grey = static_cast<unsigned char*>(alloc_zeroed(pixel_count));
        memcpy(grey, pixels, pixel_count);
        free_block(pixels, size);
        pixels = grey;
    }
    if (warning)
        *warning = damaged;
    *layout = PictureLayout{uint32_t(width), uint32_t(height), bytes_per_pixel};
    return pixels;
}

static size_t block_size(PictureLayout layout) {
    return size_t(layout.width) * layout.height * layout.bytes_per_pixel;
}

// One channel sample of `from` at the real position (x, y), bilinear between pixel centres.
static float sample(const unsigned char* pixels, PictureLayout from, float x, float y, int c) {
    int x0 = std::clamp(int(std::floor(x)), 0, int(from.width) - 1);
    int y0 = std::clamp(int(std::floor(y)), 0, int(from.height) - 1);
    int x1 = std::min(x0 + 1, int(from.width) - 1);
    int y1 = std::min(y0 + 1, int(from.height) - 1);
    float fx = std::clamp(x - float(x0), 0.0f, 1.0f);
    float fy = std::clamp(y - float(y0), 0.0f, 1.0f);
    auto at = [&](int px, int py) {
        return float(pixels[(size_t(py) * from.width + size_t(px)) * from.bytes_per_pixel + c]);
    };
    float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

// A new block of the picture resampled to `to` (same channels). Each target pixel is the mean of
// a few bilinear samples over the source area it covers, so a large picture shrinks without
// shimmering and a small one grows smoothly.
static unsigned char* scale_picture(const unsigned char* pixels, PictureLayout from,
                                    PictureLayout to) {
    auto* out = static_cast<unsigned char*>(alloc_zeroed(block_size(to)));
    float step_x = float(from.width) / float(to.width);
    float step_y = float(from.height) / float(to.height);
    int taps_x = std::clamp(int(std::ceil(step_x)), 1, 8);
    int taps_y = std::clamp(int(std::ceil(step_y)), 1, 8);
    for (uint32_t y = 0; y < to.height; ++y) {
        for (uint32_t x = 0; x < to.width; ++x) {
            for (uint32_t c = 0; c < to.bytes_per_pixel; ++c) {
                float sum = 0;
                for (int ty = 0; ty < taps_y; ++ty) {
                    for (int tx = 0; tx < taps_x; ++tx) {
                        float sx = (float(x) + (float(tx) + 0.5f) / float(taps_x)) * step_x - 0.5f;
                        float sy = (float(y) + (float(ty) + 0.5f) / float(taps_y)) * step_y - 0.5f;
                        sum += sample(pixels, from, sx, sy, int(c));
                    }
                }
                out[(size_t(y) * to.width + x) * to.bytes_per_pixel + c] =
                    uint8_t(std::lround(sum / float(taps_x * taps_y)));
            }
        }
    }
    return out;
}

PictureBytes extract_picture(const char* entry_name, PictureVoice voice) {
    PictureBytes entry;
    entry.extracted =
        archive_extract(&entry.bytes, &entry.count, entry_name, archive_file_name, "") == 1;
    // Said right after the failure, before anything else moves the extractor on, as a load that
    // says it has always done.
    if (!entry.extracted && voice == PictureVoice::said)
        entry.why = diagnose_extract(entry_name, archive_file_name);
    return entry;
}

DecodedPicture decode_picture(PictureBytes entry, PictureLayout expected) {
    DecodedPicture picture;
    picture.why = std::move(entry.why);
    PictureReport* report = &picture.report;
    if (!entry.extracted) {
        report->status = PictureStatus::missing;
        return picture;
    }
    if (entry.count == 0) {
        free(entry.bytes);
        report->status = PictureStatus::empty;
        return picture;
    }
    bool warning = false;
    PictureLayout decoded{};
    unsigned char* pixels = jpeg_decode(entry.bytes, entry.count, &decoded, &warning,
                                        expected.bytes_per_pixel, &report->stored);
    free(entry.bytes);  // the entry's bytes are needed only until the picture is decoded
    if (!pixels) {
        report->status = PictureStatus::undecodable;
        return picture;
    }
    report->found =
        PictureLayout{decoded.width, decoded.height, report->stored == JpegColours::grey ? 1u : 3u};
    report->converted = report->stored == JpegColours::cmyk ||
                        report->found.bytes_per_pixel != expected.bytes_per_pixel;
    if (expected.width != 0 &&
        (decoded.width != expected.width || decoded.height != expected.height)) {
        unsigned char* scaled = scale_picture(pixels, decoded, expected);
        free_block(pixels, block_size(decoded));
        pixels = scaled;
        report->scaled = true;
    }
    if (warning)
        report->status = PictureStatus::damaged;
    picture.pixels = pixels;
    return picture;
}

// Extracts and decodes one picture to the channels `expected` asks for and, when its width is not
// 0, to its size: taken from the read-ahead when it made this read, otherwise made here.
static DecodedPicture read_picture(const char* entry_name, PictureLayout expected,
                                   PictureVoice voice) {
    DecodedPicture picture;
    if (read_ahead_take_picture(entry_name, expected, voice, &picture))
        return picture;
    read_ahead_wait_for_extractor();
    return decode_picture(extract_picture(entry_name, voice), expected);
}

// Why the picture could not be extracted, told apart (the entry or the archive); an archive that
// cannot be read at all, or is damaged before the picture, is said once, not once for each of the
// pictures it takes with it.
static void report_unextracted(const char* entry_name, ExtractDiagnosis why,
                               const char* consequence) {
    static bool archive_problem_told = false;
    bool damaged_before = why.problem == ExtractProblem::archive_damaged;
    if (is_archive_problem(why.problem) || damaged_before) {
        if (archive_problem_told)
            return;
        archive_problem_told = true;
        if (damaged_before) {
            fprintf(stderr, "sarvenith: picture \"%s\": %s; it and the pictures after it are %s\n",
                    entry_name, why.text.c_str(), consequence);
        } else {
            fprintf(stderr, "sarvenith: %s; no picture can be read from it\n", why.text.c_str());
        }
        return;
    }
    if (why.problem == ExtractProblem::none)
        why.text = std::string("cannot be extracted from ") + archive_file_name;
    fprintf(stderr, "sarvenith: picture \"%s\": %s; %s\n", entry_name, why.text.c_str(),
            consequence);
}

static void report_unusable(const char* entry_name, const DecodedPicture& picture,
                            const char* consequence) {
    switch (picture.report.status) {
        case PictureStatus::missing:
            report_unextracted(entry_name, picture.why, consequence);
            break;
        case PictureStatus::empty:
            fprintf(stderr, "sarvenith: picture \"%s\" is an empty entry (0 bytes); %s\n",
                    entry_name, consequence);
            break;
        case PictureStatus::undecodable:
            fprintf(stderr, "sarvenith: picture \"%s\" is not a JPEG that can be decoded; %s\n",
                    entry_name, consequence);
            break;
        case PictureStatus::ok:
        case PictureStatus::damaged:
            break;
    }
}

PictureReport inspect_archive_image(const char* entry_name, PictureLayout expected) {
    DecodedPicture picture = read_picture(entry_name, expected, PictureVoice::silent);
    if (picture.pixels) {
        PictureLayout block =
            expected.width ? expected
                           : PictureLayout{picture.report.found.width, picture.report.found.height,
                                           expected.bytes_per_pixel};
        free_block(picture.pixels, block_size(block));
    }
    return picture.report;
}

// The upload that follows reads exactly the layout asked for: a black block of it keeps that
// upload inside the block whatever the archive held.
static unsigned char* pixels_or_black(const DecodedPicture& picture, PictureLayout expected) {
    if (picture.pixels)
        return picture.pixels;
    return static_cast<unsigned char*>(alloc_zeroed(block_size(expected)));
}

unsigned char* load_archive_image_silently(const char* entry_name, uint32_t width, uint32_t height,
                                           uint32_t bytes_per_pixel, PictureReport* report) {
    PictureLayout expected{width, height, bytes_per_pixel};
    DecodedPicture picture = read_picture(entry_name, expected, PictureVoice::silent);
    *report = picture.report;
    return pixels_or_black(picture, expected);
}

unsigned char* load_archive_image(const char* entry_name, uint32_t width, uint32_t height,
                                  uint32_t bytes_per_pixel) {
    PictureLayout expected{width, height, bytes_per_pixel};
    DecodedPicture picture = read_picture(entry_name, expected, PictureVoice::said);
    report_unusable(entry_name, picture, "drawn black");
    return pixels_or_black(picture, expected);
}

bool deliver_model_picture(RgbPicture* picture, const char* entry_name, DecodedPicture decoded) {
    *picture = RgbPicture{0, 0, nullptr};
    if (!decoded.pixels) {
        report_unusable(entry_name, decoded, "the model is drawn without a texture");
        return false;
    }
    *picture = RgbPicture{decoded.report.found.width, decoded.report.found.height, decoded.pixels};
    return true;
}

bool load_archive_picture(RgbPicture* picture, const char* entry_name) {
    return deliver_model_picture(
        picture, entry_name, read_picture(entry_name, model_picture_layout, PictureVoice::said));
}

void draw_fullscreen_strip() {
    // The texture's first row (t = 0) along the top edge of the viewport.
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 0);
    glVertex3f(-1, 1, -0.5f);
    glTexCoord2f(1, 0);
    glVertex3f(1, 1, -0.5f);
    glTexCoord2f(0, 1);
    glVertex3f(-1, -1, -0.5f);
    glTexCoord2f(1, 1);
    glVertex3f(1, -1, -0.5f);
    glEnd();
}

void begin_viewport_pass() {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void end_viewport_pass() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();  // also restores the matrix mode of the caller
}

void draw_fullscreen_texture(GLuint texture) {
    begin_viewport_pass();

    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, texture);

    draw_fullscreen_strip();
    end_viewport_pass();
}

void upload_picture_texture(GLuint texture, uint32_t width, uint32_t height,
                            uint32_t bytes_per_pixel, const unsigned char* pixels,
                            GLint min_filter) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    GLenum format = bytes_per_pixel == 1 ? GL_LUMINANCE : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(bytes_per_pixel), GLsizei(width), GLsizei(height), 0,
                 format, GL_UNSIGNED_BYTE, pixels);
}
