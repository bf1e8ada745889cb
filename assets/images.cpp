#include "assets/images.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/diagnose.h"
#include "archive/extract.h"
#include "platform/blocks.h"

// Larger than any texture an OpenGL 1.1 driver takes; a header that claims more is not trusted
// with a block of that size.
static constexpr int largest_side = 8192;

static tjhandle jpeg_decoder = nullptr;

unsigned char* jpeg_decode(const unsigned char* bytes, uint32_t count, PictureLayout* layout,
                           bool* warning) {
    *layout = PictureLayout{0, 0, 0};
    if (warning)
        *warning = false;
    if (!bytes || count == 0)
        return nullptr;
    if (!jpeg_decoder)
        jpeg_decoder = tjInitDecompress();
    if (!jpeg_decoder)
        return nullptr;

    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(jpeg_decoder, bytes, count, &width, &height, &subsampling,
                            &colorspace) != 0) {
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > largest_side || height > largest_side)
        return nullptr;

    bool grey = colorspace == TJCS_GRAY;
    uint32_t bytes_per_pixel = grey ? 1 : 3;
    size_t size = size_t(width) * size_t(height) * bytes_per_pixel;
    auto* pixels = static_cast<unsigned char*>(alloc_zeroed(size));
    // Rows from the top down, packed: the pitch is exactly one row.
    int pitch = width * int(bytes_per_pixel);
    if (tjDecompress2(jpeg_decoder, bytes, count, pixels, width, pitch, height,
                      grey ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
        // A warning (damaged data made up for, extra bytes) still leaves a whole picture.
        if (tjGetErrorCode(jpeg_decoder) != TJERR_WARNING) {
            free_block(pixels, size);
            return nullptr;
        }
        if (warning)
            *warning = true;
    }
    *layout = PictureLayout{uint32_t(width), uint32_t(height), bytes_per_pixel};
    return pixels;
}

static size_t block_size(PictureLayout layout) {
    return size_t(layout.width) * layout.height * layout.bytes_per_pixel;
}

static bool layout_fits(PictureLayout found, PictureLayout expected) {
    if (found.bytes_per_pixel != expected.bytes_per_pixel)
        return false;
    if (expected.width == 0)
        return true;
    return found.width == expected.width && found.height == expected.height;
}

// Extracts and decodes one picture. On any status but ok (or damaged) no block is returned.
static unsigned char* decode_archive_image(const char* entry_name, PictureLayout expected,
                                           PictureReport* report) {
    *report = PictureReport{PictureStatus::ok, PictureLayout{0, 0, 0}};
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    if (!archive_extract(&bytes, &count, entry_name, archive_file_name, "")) {
        report->status = PictureStatus::missing;
        return nullptr;
    }
    bool warning = false;
    unsigned char* pixels = jpeg_decode(bytes, count, &report->found, &warning);
    free(bytes);  // the entry's bytes are needed only until the picture is decoded
    if (!pixels) {
        report->status = PictureStatus::undecodable;
        return nullptr;
    }
    if (!layout_fits(report->found, expected)) {
        free_block(pixels, block_size(report->found));
        report->status = PictureStatus::wrong_layout;
        return nullptr;
    }
    if (warning)
        report->status = PictureStatus::damaged;
    return pixels;
}

static const char* channels_name(uint32_t bytes_per_pixel) {
    return bytes_per_pixel == 1 ? "grey" : "colour";
}

// Why the picture could not be extracted, told apart (the entry or the archive); an archive that
// cannot be read at all, or is damaged before the picture, is said once, not once for each of the
// pictures it takes with it.
static void report_unextracted(const char* entry_name, const char* consequence) {
    static bool archive_problem_told = false;
    ExtractDiagnosis why = diagnose_extract(entry_name, archive_file_name);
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

static void report_unusable(const char* entry_name, const PictureReport& report,
                            const char* consequence) {
    const PictureLayout& found = report.found;
    switch (report.status) {
        case PictureStatus::missing:
            report_unextracted(entry_name, consequence);
            break;
        case PictureStatus::undecodable:
            fprintf(stderr, "sarvenith: picture \"%s\" is not a JPEG that can be decoded; %s\n",
                    entry_name, consequence);
            break;
        case PictureStatus::wrong_layout:
            fprintf(stderr,
                    "sarvenith: picture \"%s\" is %u x %u %s, not what its texture takes; %s\n",
                    entry_name, found.width, found.height, channels_name(found.bytes_per_pixel),
                    consequence);
            break;
        case PictureStatus::ok:
        case PictureStatus::damaged:
            break;
    }
}

PictureReport inspect_archive_image(const char* entry_name, PictureLayout expected) {
    PictureReport report;
    unsigned char* pixels = decode_archive_image(entry_name, expected, &report);
    if (pixels)
        free_block(pixels, block_size(report.found));
    return report;
}

unsigned char* load_archive_image_silently(const char* entry_name, uint32_t width, uint32_t height,
                                           uint32_t bytes_per_pixel, PictureReport* report) {
    PictureLayout expected{width, height, bytes_per_pixel};
    unsigned char* pixels = decode_archive_image(entry_name, expected, report);
    if (pixels)
        return pixels;
    // The upload that follows reads exactly this layout: a black block of it keeps that upload
    // inside the block whatever the archive held.
    return static_cast<unsigned char*>(alloc_zeroed(block_size(expected)));
}

unsigned char* load_archive_image(const char* entry_name, uint32_t width, uint32_t height,
                                  uint32_t bytes_per_pixel) {
    PictureReport report;
    unsigned char* pixels =
        load_archive_image_silently(entry_name, width, height, bytes_per_pixel, &report);
    if (report.status != PictureStatus::ok && report.status != PictureStatus::damaged)
        report_unusable(entry_name, report, "drawn black");
    return pixels;
}

bool load_archive_picture(RgbPicture* picture, const char* entry_name) {
    *picture = RgbPicture{0, 0, nullptr};
    PictureReport report;
    // A model's texture map may have any size, but its upload reads 3 bytes per pixel: a grey
    // picture gets no texture rather than an upload that reads past its block.
    unsigned char* pixels = decode_archive_image(entry_name, PictureLayout{0, 0, 3}, &report);
    if (!pixels) {
        report_unusable(entry_name, report, "the model is drawn without a texture");
        return false;
    }
    *picture = RgbPicture{report.found.width, report.found.height, pixels};
    return true;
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
