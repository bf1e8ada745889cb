// The part of TurboJPEG's decompression interface assets/images.cpp calls, for the browser
// build, where libjpeg-turbo is not at hand: carried out by stb_image (Debian's libstb-dev, a
// header that builds for WebAssembly) in jpeg_stb.cpp. This folder comes first on the include
// path of the web build and stands in for the system's <turbojpeg.h>.
#pragma once

typedef void* tjhandle;

enum TJPF { TJPF_RGB = 0, TJPF_GRAY = 6, TJPF_CMYK = 11 };
enum TJCS { TJCS_RGB = 0, TJCS_YCbCr = 1, TJCS_GRAY = 2, TJCS_CMYK = 3, TJCS_YCCK = 4 };
enum TJERR { TJERR_WARNING = 0, TJERR_FATAL = 1 };

// Bytes per pixel of each pixel format, by its number.
extern const int tjPixelSize[12];

tjhandle tjInitDecompress();
int tjDestroy(tjhandle handle);
int tjDecompressHeader3(tjhandle handle, const unsigned char* jpeg, unsigned long size, int* width,
                        int* height, int* subsampling, int* colourspace);
int tjDecompress2(tjhandle handle, const unsigned char* jpeg, unsigned long size,
                  unsigned char* pixels, int width, int pitch, int height, int pixel_format,
                  int flags);
int tjGetErrorCode(tjhandle handle);
char* tjGetErrorStr2(tjhandle handle);
