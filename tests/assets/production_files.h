// Small productions made by the tests themselves: stored (method 0) RAR 2.0 archives, JPEGs from
// TurboJPEG's compressor, sound files from libsndfile, and a folder to play them in.
#pragma once

#include <sndfile.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct ArchiveEntry {
    std::string name;  // as the production names it, with backslashes
    Bytes data;
};

namespace production_files {

inline void put16(Bytes& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

inline void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

inline uint32_t crc_of(const unsigned char* bytes, size_t count) {
    return uint32_t(crc32(0, bytes, uInt(count)));
}

// The header CRC covers everything after the CRC field itself.
inline void seal_header(Bytes& header) {
    uint32_t crc = crc_of(header.data() + 2, header.size() - 2) & 0xFFFF;
    header[0] = uint8_t(crc);
    header[1] = uint8_t(crc >> 8);
}

}  // namespace production_files

// A RAR 2.0 archive whose entries are stored as they are (method "0"), each with its CRC.
inline Bytes stored_rar_archive(const std::vector<ArchiveEntry>& entries) {
    using namespace production_files;
    Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    Bytes main = {0, 0, 0x73};
    put16(main, 0);   // flags
    put16(main, 13);  // header size
    put16(main, 0);
    put32(main, 0);
    seal_header(main);
    out.insert(out.end(), main.begin(), main.end());
    for (const ArchiveEntry& entry : entries) {
        Bytes header = {0, 0, 0x74};
        put16(header, 0x8000);                            // data follows the header
        put16(header, uint32_t(32 + entry.name.size()));  // header size
        put32(header, uint32_t(entry.data.size()));       // packed size
        put32(header, uint32_t(entry.data.size()));       // unpacked size
        header.push_back(2);                              // host: Win32
        put32(header, crc_of(entry.data.data(), entry.data.size()));
        put32(header, 0);  // time
        header.push_back(20);
        header.push_back(0x30);  // stored
        put16(header, uint32_t(entry.name.size()));
        put32(header, 0x20);  // attributes
        header.insert(header.end(), entry.name.begin(), entry.name.end());
        seal_header(header);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    return out;
}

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
    void write_archive(const std::vector<ArchiveEntry>& entries) const {
        write_file(path_ / "data.dat", stored_rar_archive(entries));
    }
    void write_script(const std::string& text) const { write_text(path_ / "conf.dat", text); }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};
