// sarvenith-generate: writes the default production (conf.dat and data.dat) and the program's
// icons from the sources in content/. The same sources give the same bytes: no clock, seeded
// randomness, one thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

// The effect types in the order the script first names them in an FXTIME line: the order in
// which the load pass runs their loaders.
std::vector<std::string> effect_types_in_load_order(const std::string& script) {
    std::vector<std::string> types;
    std::istringstream lines(script);
    std::string keyword, type;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        if (words >> keyword >> type && keyword == "FXTIME" &&
            std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    }
    return types;
}

// The entries' names in the order a start-up asks for them: the loading picture, then what each
// effect type's loader reads, in load order (the flare sprite for FlareFX and TextWriter; the
// fifteen layer sets, mask, foreground and background, and every model followed by the texture
// map it names, for Object).
std::vector<std::string> load_order(const std::string& script) {
    std::vector<std::string> names = {"data\\load\\loading.jpg"};
    for (const std::string& type : effect_types_in_load_order(script)) {
        if (type == "FlareFX" || type == "TextWriter") {
            names.push_back("data\\flare\\FLARE5.raw");
        } else if (type == "Object") {
            for (int n = 1; n <= 15; ++n)
                for (const char* kind : {"MSK", "FG", "BG"})
                    names.push_back(std::string("data\\layers\\") + kind + "_layer_" +
                                    std::to_string(n) + ".jpg");
            for (const ProductionModel& m : production_models()) {
                names.push_back(m.entry_name);
                if (!m.model.map_name.empty())
                    names.push_back("data\\objects\\" + m.model.map_name);
            }
        }
    }
    return names;
}

// The archive's entries in the order a start-up asks for them, the music last (the player
// starts it once everything else is loaded): the extractor then decodes the solid stream in one
// pass, going on from the entry before instead of starting again. Entries no loader asks for
// go before the music, as they come.
std::vector<PackEntry> archive_entries(const std::vector<NamedFile>& pictures,
                                       const std::vector<NamedFile>& models,
                                       const std::vector<unsigned char>& music,
                                       const std::string& script) {
    std::vector<const NamedFile*> files;
    for (const auto* list : {&pictures, &models})
        for (const NamedFile& f : *list)
            files.push_back(&f);
    std::vector<std::string> order = load_order(script);
    auto rank = [&](const NamedFile* f) {
        auto at = std::find(order.begin(), order.end(), f->name);
        return at - order.begin();
    };
    std::stable_sort(files.begin(), files.end(),
                     [&](const NamedFile* a, const NamedFile* b) { return rank(a) < rank(b); });
    std::vector<PackEntry> entries;
    for (const NamedFile* f : files)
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

    std::vector<PackEntry> entries = archive_entries(pictures, models, music, script);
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
