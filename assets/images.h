// Archive pictures: JPEG entries of data.dat decoded into pixel blocks, and a texture drawn over
// the whole viewport.
//
// A pixel block holds rows from the top row down, packed without gaps, 1 byte per pixel (grey) or
// 3 (red, green, blue). Blocks come from alloc_zeroed and go back with free_block and their size.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "archive/diagnose.h"

struct RgbPicture {
    uint32_t width;
    uint32_t height;
    unsigned char* pixels;  // width x height x 3 bytes, a zeroed block
};

// The archive every picture is read from, relative to the production's folder (the working
// directory of the player).
inline constexpr const char* archive_file_name = "data.dat";

// Decodes the JPEG entry into a new block of exactly width x height x bytes_per_pixel bytes: the
// caller states the layout its upload expects. A grey picture is made colour by copying its level,
// a colour (or CMYK) one grey by luminance, and a picture of another size is scaled to the size
// asked for, silently (the production check notes each). A missing, empty or undecodable entry
// gives a black block of that layout and one line on stderr naming the entry, so an upload never
// reads beyond the block.
unsigned char* load_archive_image(const char* entry_name, uint32_t width, uint32_t height,
                                  uint32_t bytes_per_pixel);

// Fills `picture` with the decoded size and a new block of 3 bytes per pixel (a grey picture made
// colour); the previous contents are overwritten, not released. False (and picture left empty:
// 0 x 0, no block) when the entry is missing, empty or not a JPEG; the caller then uses no
// texture.
bool load_archive_picture(RgbPicture* picture, const char* entry_name);

// The size and channels of a picture: 1 byte per pixel for grey, 3 for colour.
struct PictureLayout {
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_pixel;
};

// The colours a JPEG stores: grey, colour (YCbCr or RGB), or the four inks of print (CMYK or
// YCCK, as Photoshop and ImageMagick write them, inverted).
enum class JpegColours { grey, colour, cmyk };

// Decodes a JPEG held in memory into a new block of width x height x bytes per pixel bytes,
// filling `layout`. `bytes_per_pixel` 1 or 3 asks for grey or colour whatever the file stores
// (grey becomes colour by copying, colour becomes grey by luminance, CMYK is converted); 0 takes
// grey as grey and anything else as colour. `stored` (optional) receives what the file holds.
// Null when the bytes are not a JPEG we can decode, or the picture is larger than any texture
// (more than 8192 pixels on a side). `warning` (optional) is set when the decoder had to make up
// for damaged data; the picture is still returned then, as viewers show it.
unsigned char* jpeg_decode(const unsigned char* bytes, uint32_t count, PictureLayout* layout,
                           bool* warning = nullptr, uint32_t bytes_per_pixel = 0,
                           JpegColours* stored = nullptr);

// What an archive picture holds, for the production check: nothing is printed.
enum class PictureStatus { ok, missing, empty, undecodable, damaged };
struct PictureReport {
    PictureStatus status = PictureStatus::ok;
    PictureLayout found{};  // as stored, when it decodes: 1 byte per pixel grey, 3 colour or CMYK
    JpegColours stored = JpegColours::colour;
    bool converted = false;  // decoded to other channels than the file's (CMYK always)
    bool scaled = false;     // resampled to the size asked for
};
// `expected` with width 0 takes any size; the channels are always those of `expected`.
PictureReport inspect_archive_image(const char* entry_name, PictureLayout expected);

// As load_archive_image, but says nothing: `report` tells what was found (a loader that knows the
// picture is never drawn keeps the user's screen free of lines about it).
unsigned char* load_archive_image_silently(const char* entry_name, uint32_t width, uint32_t height,
                                           uint32_t bytes_per_pixel, PictureReport* report);

// ---- The steps of a picture's load, which the read-ahead (assets/read_ahead.h) spreads over
// threads: the extraction (the extractor's one user at a time), the decoding (any thread), and the
// delivery with its line on stderr (the loader's thread, in the order of the loads).

// Whether a failed load is said on stderr (and its extraction diagnosed for that) or not.
enum class PictureVoice { said, silent };

// An entry's bytes as extracted (a malloc block, or null), or why not.
struct PictureBytes {
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    bool extracted = false;
    ExtractDiagnosis why{ExtractProblem::none, ""};  // a said load's failure, diagnosed at once
};

// A picture decoded to the layout asked for; pixels null when it could not be.
struct DecodedPicture {
    unsigned char* pixels = nullptr;
    PictureReport report;
    ExtractDiagnosis why{ExtractProblem::none, ""};
};

// The extraction of a picture, diagnosed right away when it fails and is to be said (the
// diagnosis reads the archive again, so it belongs with the extraction, before the next one).
PictureBytes extract_picture(const char* entry_name, PictureVoice voice);
// Decodes the bytes (and gives them back) into `expected`'s channels and, when its width is not
// 0, its size.
DecodedPicture decode_picture(PictureBytes entry, PictureLayout expected);

// A model's texture map: any size, 3 bytes per pixel.
inline constexpr PictureLayout model_picture_layout{0, 0, 3};
// load_archive_picture's end: fills `picture` from `decoded`, or says why not and leaves it empty.
bool deliver_model_picture(RgbPicture* picture, const char* entry_name, DecodedPicture decoded);

// Draws `texture` over the whole viewport, upright, and leaves every GL setting as it found it.
void draw_fullscreen_texture(GLuint texture);

// A pass drawn straight onto the viewport: saves every attribute and both matrices and sets the
// matrices to identity; end_viewport_pass puts everything back, the caller's matrix mode too.
void begin_viewport_pass();
void end_viewport_pass();

// One strip over the whole viewport at z = -0.5, with texture coordinates putting the texture's
// first row at the top, drawn with the matrices, texture and every other setting as they are.
void draw_fullscreen_strip();

// Binds `texture` and gives it the picture as level 0 without border: 1 byte per pixel becomes a
// luminance texture, 3 a red-green-blue one. Magnification is linear, minification `min_filter`.
// Rows are read with the unpack alignment as it is.
void upload_picture_texture(GLuint texture, uint32_t width, uint32_t height,
                            uint32_t bytes_per_pixel, const unsigned char* pixels,
                            GLint min_filter = GL_LINEAR);
