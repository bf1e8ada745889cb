// sarvenith-generate: writes the default production (conf.dat and data.dat) and the program's
// icons from the sources in content/. The same sources give the same bytes: no clock, seeded
// randomness, one thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "content/generator/script.h"
#include "content/icons/icons.h"
#include "content/models/models.h"
#include "content/music/music.h"
#include "content/pictures/pictures.h"
#include "tools/datpack/pack.h"

namespace fs = std::filesystem;

namespace {

const char* const usage =
    "usage: sarvenith-generate [--quiet] PRODUCTION_DIR ICON_DIR\n"
    "Draws, models and synthesises the default production and writes PRODUCTION_DIR/conf.dat,\n"
    "PRODUCTION_DIR/data.dat and ICON_DIR/sarvenith-N.png (N = 16, 32, 48). Every file is read\n"
    "back and compared before the program reports success.\n";

bool quiet = false;

void progress(const char* format, const std::string& what = "") {
    if (!quiet) {
        printf(format, what.c_str());
        fflush(stdout);
    }
}

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "sarvenith-generate: %s\n", message.c_str());
    exit(1);
}

std::vector<unsigned char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Writes beside the final name and renames once the bytes read back the same, so a failed run
// never leaves a file that looks finished.
void write_checked(const fs::path& path, const void* data, size_t size) {
    fs::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), std::streamsize(size));
        if (!out)
            fail(path.string() + ": cannot write");
    }
    std::vector<unsigned char> back = read_file(temporary);
    if (back.size() != size || (size && memcmp(back.data(), data, size) != 0))
        fail(path.string() + ": what was written does not read back the same");
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error)
        fail(path.string() + ": cannot rename into place: " + error.message());
}

// How many times a start-up extracts an entry: the flare sprite serves FlareFX and TextWriter,
// and the Object effect reads its two particle meshes a second time to keep them.
int times_loaded(const std::string& name) {
    for (const char* twice : {"FLARE5.raw", "xx006.3ds", "xx007.3ds"})
        if (name.find(twice) != std::string::npos)
            return 2;
    return 1;
}

// The archive's entries. Every extraction from a solid archive decodes the stream from its
// start, so an entry costs the bytes before it, once per time it is loaded. The loading picture
// comes first (the loading screen waits for it alone), the music last (nothing waits behind its
// 37 MB), and in between the entries go in the order that decodes least in all: by size per
// load, smallest first.
std::vector<PackEntry> archive_entries(const std::vector<NamedFile>& pictures,
                                       const std::vector<NamedFile>& models,
                                       const std::vector<unsigned char>& music) {
    std::vector<const NamedFile*> middle;
    const NamedFile* loading = nullptr;
    for (const auto* files : {&pictures, &models})
        for (const NamedFile& f : *files) {
            if (f.name == "data\\load\\loading.jpg")
                loading = &f;
            else
                middle.push_back(&f);
        }
    if (!loading)
        fail("the pictures hold no loading picture");
    std::stable_sort(middle.begin(), middle.end(), [](const NamedFile* a, const NamedFile* b) {
        return a->bytes.size() * times_loaded(b->name) < b->bytes.size() * times_loaded(a->name);
    });
    middle.insert(middle.begin(), loading);
    std::vector<PackEntry> entries;
    for (const NamedFile* f : middle)
        entries.push_back({f->name, std::vector<uint8_t>(f->bytes.begin(), f->bytes.end())});
    entries.push_back({music_entry_name, std::vector<uint8_t>(music.begin(), music.end())});
    return entries;
}

void show_packing(void*, uint64_t done, uint64_t total) {
    static int last = -1;
    int percent = total ? int(done * 100 / total) : 100;
    if (!quiet && percent / 10 != last / 10) {
        printf("  packing data.dat: %d%%\n", percent);
        fflush(stdout);
    }
    last = percent;
}

void verify_archive(const fs::path& path, const std::vector<PackEntry>& entries) {
    for (const PackEntry& e : entries) {
        unsigned char* bytes = nullptr;
        uint32_t size = 0;
        if (!archive_extract(&bytes, &size, e.name.c_str(), path.c_str(), ""))
            fail(path.string() + ": entry " + e.name + " does not extract");
        bool same = size == e.data.size() && memcmp(bytes, e.data.data(), size) == 0;
        free(bytes);
        if (!same)
            fail(path.string() + ": entry " + e.name + " extracts to other bytes");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            fputs(usage, stdout);
            return 0;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            fprintf(stderr, "sarvenith-generate: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        } else {
            dirs.push_back(arg);
        }
    }
    if (dirs.size() != 2) {
        fputs(usage, stderr);
        return 2;
    }
    fs::path production = dirs[0], icons = dirs[1];
    std::error_code error;
    fs::create_directories(production, error);
    fs::create_directories(icons, error);
    archive_set_log_path(nullptr);  // reading back needs no extraction log

    progress("drawing pictures\n");
    std::vector<NamedFile> pictures = production_pictures();
    progress("making models\n");
    std::vector<NamedFile> models = production_model_files();
    progress("synthesising music\n");
    std::vector<unsigned char> music = render_music_wav();

    std::string script = production_script();
    write_checked(production / "conf.dat", script.data(), script.size());

    std::vector<PackEntry> entries = archive_entries(pictures, models, music);
    PackOptions options;
    options.method = 1;
    options.solid = true;
    options.multimedia = true;
    options.progress = show_packing;
    std::vector<uint8_t> archive = pack_archive(entries, options);
    fs::path data = production / "data.dat";
    fs::path part = data.string() + ".part";
    write_checked(part, archive.data(), archive.size());
    progress("reading back every entry of data.dat\n");
    verify_archive(part, entries);
    fs::rename(part, data, error);
    if (error)
        fail(data.string() + ": cannot rename into place: " + error.message());

    for (int size : icon_sizes) {
        std::vector<unsigned char> png = draw_icon_png(size);
        write_checked(icons / ("sarvenith-" + std::to_string(size) + ".png"), png.data(),
                      png.size());
    }
    if (!quiet)
        printf("wrote %s (%zu entries, %zu bytes) and %s\n", data.c_str(), entries.size(),
               archive.size(), (production / "conf.dat").c_str());
    return 0;
}
