// Small productions made by the tests themselves: archives packed by datpack, JPEGs from
// TurboJPEG's compressor, sound files from libsndfile, and a folder to play them in. Tests that
// use it link datpack_core.
#pragma once

#include <sndfile.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/datpack/pack.h"

using Bytes = std::vector<unsigned char>;

// A JPEG of width x height with a pattern that shows orientation: grey (1 channel) or colour.
// Colour pixels are red growing to the right, green growing downwards, blue 64; grey pixels grow
// to the right and downwards.
inline Bytes make_jpeg(int width, int height, bool grey, int quality = 95) {
    int channels = grey ? 1 : 3;
    std::vector<unsigned char> pixels(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(size_t(y) * width + x) * channels];
            if (grey) {
                p[0] = uint8_t((x * 128 / width) + (y * 127 / height));
            } else {
                p[0] = uint8_t(x * 255 / (width - 1 ? width - 1 : 1));
                p[1] = uint8_t(y * 255 / (height - 1 ? height - 1 : 1));
                p[2] = 64;
            }
        }
    }
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &jpeg,
                &size, grey ? TJSAMP_GRAY : TJSAMP_444, quality, 0);
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return out;
}

// A CMYK JPEG of the colour gradient of make_jpeg, written as Photoshop and ImageMagick write
// them: every ink stored inverted, so the stored inks of an RGB colour are (r, g, b, 255).
inline Bytes make_cmyk_jpeg(int width, int height) {
    std::vector<unsigned char> inks(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &inks[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 255 / (width - 1 ? width - 1 : 1));
            p[1] = uint8_t(y * 255 / (height - 1 ? height - 1 : 1));
            p[2] = 64;
            p[3] = 255;
        }
    }
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, inks.data(), width, 0, height, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 95,
                0);
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return out;
}

// A sine tone written by libsndfile in `format` (e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_16). Empty
// when this machine's libsndfile cannot write that format.
inline Bytes make_tone(int format, int rate, int channels, double seconds, double frequency = 440,
                       double amplitude = 0.5) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info))
        return {};
    auto path = std::filesystem::temp_directory_path() /
                ("sarvenith_tone_" + std::to_string(getpid()) + "_" + std::to_string(format));
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return {};
    int frames = int(seconds * rate);
    std::vector<float> samples(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        float value = float(amplitude * std::sin(2 * M_PI * frequency * i / rate));
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] = value;
    }
    bool written = sf_writef_float(file, samples.data(), frames) == frames;
    sf_close(file);
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return written ? out : Bytes{};
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh folder under the system's temporary folder, removed at the end. With `enter`, the
// working directory moves into it (the player reads conf.dat and data.dat from there) and back.
class ProductionDir {
public:
    explicit ProductionDir(const std::string& name, bool enter = false) {
        path_ = std::filesystem::temp_directory_path() /
                ("sarvenith_" + name + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        if (enter) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~ProductionDir() {
        if (!previous_.empty())
            std::filesystem::current_path(previous_);
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ProductionDir(const ProductionDir&) = delete;
    ProductionDir& operator=(const ProductionDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // data.dat with the entries stored as they are (method 0), the quickest to pack.
    void write_archive(const std::vector<PackEntry>& entries) const {
        PackOptions options;
        options.method = 0;
        write_file(path_ / "data.dat", pack_archive(entries, options));
    }
    void write_script(const std::string& text) const { write_text(path_ / "conf.dat", text); }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};
