// JPEG decoding for the browser build: the TurboJPEG calls of include/turbojpeg.h over
// stb_image. Grey pictures decode to grey, the rest to RGB; stb_image converts CMYK pictures to
// RGB itself, so none is reported as CMYK. Its decoder rounds differently from libjpeg-turbo's by
// a level here and there, which the browser's frames allow for.
// stb_image takes its vector paths (the inverse DCT, bit-identical to its plain one, and the
// colour conversion) on x86 only; Emscripten's SSE2 header turns those intrinsics into
// WebAssembly's vector instructions, so with -msse2 (this file only) they are taken here too.
#if defined(__EMSCRIPTEN__) && defined(__SSE2__)
#define STBI__X64_TARGET
#endif
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cstring>

#include "platform/web/include/turbojpeg.h"

const int tjPixelSize[12] = {3, 3, 4, 4, 4, 4, 1, 4, 4, 4, 4, 4};

namespace {
int jpeg_handle = 0;  // the one handle's address; the decoder keeps no state
char error_text[] = "not a JPEG stb_image decodes";
}  // namespace

tjhandle tjInitDecompress() {
    return &jpeg_handle;
}

int tjDestroy(tjhandle) {
    return 0;
}

int tjDecompressHeader3(tjhandle, const unsigned char* jpeg, unsigned long size, int* width,
                        int* height, int* subsampling, int* colourspace) {
    int components = 0;
    if (!stbi_info_from_memory(jpeg, int(size), width, height, &components))
        return -1;
    *subsampling = 0;
    *colourspace = components == 1 ? TJCS_GRAY : TJCS_YCbCr;
    return 0;
}

int tjDecompress2(tjhandle, const unsigned char* jpeg, unsigned long size, unsigned char* pixels,
                  int width, int pitch, int height, int pixel_format, int) {
    int channels = pixel_format == TJPF_GRAY ? 1 : 3;
    int w = 0, h = 0, in_file = 0;
    unsigned char* decoded = stbi_load_from_memory(jpeg, int(size), &w, &h, &in_file, channels);
    if (!decoded)
        return -1;
    int rows = h < height ? h : height;
    int row_bytes = (w < width ? w : width) * channels;
    for (int y = 0; y < rows; ++y)
        std::memcpy(pixels + size_t(y) * pitch, decoded + size_t(y) * w * channels,
                    size_t(row_bytes));
    stbi_image_free(decoded);
    return 0;
}

int tjGetErrorCode(tjhandle) {
    return TJERR_FATAL;
}

char* tjGetErrorStr2(tjhandle) {
    return error_text;
}
