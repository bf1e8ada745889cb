// Writes the seed corpus of the archive fuzz target: small archives of every kind the
// extractor handles, built like the archive tests build theirs.
// Usage: archive_seed_corpus OUT_DIR [REAL_ARCHIVES_DIR]: archives go to OUT_DIR/archives, bare
// compressed streams (for the decoder's target, behind their 4-byte header) to OUT_DIR/streams;
// the empty working corpora OUT_DIR/work-archives and OUT_DIR/work-streams are created for the
// fuzzers. The compressed entries of the real archives in REAL_ARCHIVES_DIR (read where they
// are) give the decoder's target real streams as well.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "archive/audio20.h"
#include "archive/walk.h"
#include "rar_builder.h"

namespace {

FileBlock match_entry(const std::string& name) {
    StreamWriter s;
    WindowModel m;
    s.lz_tables();
    for (char c : std::string("abcdefgh")) {
        s.literal(uint8_t(c));
        m.literal(uint8_t(c));
    }
    s.match(20, 8);
    m.copy(20, 8);
    s.short_match(3);
    m.copy(2, 3);
    s.repeat_last();
    m.copy(2, 3);
    s.old_distance(2, 4);
    m.copy(6, 8);
    s.new_tables_code();
    s.lz_tables_delta(1);
    s.match(40, 0x2345);
    m.copy(40, 0x2345);
    return packed_entry(name, s.finish(), m.out);
}

FileBlock audio_entry(const std::string& name) {
    StreamWriter s;
    s.lz_tables();
    s.new_tables_code();
    s.audio_tables(2);
    Bytes out;
    AudioChannel ch[2] = {};
    int32_t cross = 0;
    for (int i = 0; i < 80; ++i) {
        int symbol = (i * 29) % 256;
        s.audio_symbol(symbol);
        out.push_back(predict_audio_byte(&ch[i % 2], &cross, uint8_t(symbol)));
    }
    return packed_entry(name, s.finish(), out);
}

// Where the walk found each compressed entry that starts a stream of its own.
struct StreamSpans {
    std::vector<ArchiveEntry> entries;
};

bool note_stream(void* user, const ArchiveInfo&, const ArchiveEntry& entry, const unsigned char*,
                 ArchiveEntryStatus status, const char*) {
    if (status == ArchiveEntryStatus::listed && entry.method > 0x30 && entry.packed_size > 0 &&
        !entry.is_encrypted && !entry.continues_solid && entry.header_crc_ok)
        static_cast<StreamSpans*>(user)->entries.push_back(entry);
    return true;
}

// Each compressed entry of the real archives in `from`, as a decoder seed named after both.
bool write_real_streams(const std::filesystem::path& from, const std::filesystem::path& streams) {
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(from, error)) {
        if (file.path().extension() != ".rar")
            continue;
        StreamSpans spans;
        archive_walk(file.path().c_str(), nullptr, false, note_stream, &spans);
        std::ifstream in(file.path(), std::ios::binary);
        Bytes archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const ArchiveEntry& e : spans.entries) {
            if (e.data_offset + e.packed_size > archive.size())
                continue;
            Bytes seed = {uint8_t(e.unpacked_size), uint8_t(e.unpacked_size >> 8),
                          uint8_t(e.unpacked_size >> 16), 0};
            seed.insert(seed.end(), archive.begin() + long(e.data_offset),
                        archive.begin() + long(e.data_offset + e.packed_size));
            const std::string name =
                file.path().stem().string() + "-" + std::to_string(e.index) + ".bin";
            if (!write_file((streams / name).string(), seed))
                return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [REAL_ARCHIVES_DIR]\n", argv[0]);
        return 2;
    }
    std::filesystem::path out = argv[1];
    std::filesystem::path dir = out / "archives";
    std::filesystem::path streams = out / "streams";
    for (const char* sub : {"archives", "streams", "work-archives", "work-streams"}) {
        std::filesystem::create_directories(out / sub);
    }

    std::vector<std::pair<std::string, ArchivePlan>> seeds;
    ArchivePlan stored;
    stored.blocks = {stored_entry("a", text_bytes("stored contents")),
                     stored_entry("dir\\b.txt", text_bytes("more"))};
    seeds.push_back({"stored", stored});

    ArchivePlan packed;
    packed.blocks = {literal_entry("a", "literal text"), match_entry("m")};
    seeds.push_back({"packed", packed});

    ArchivePlan solid;
    solid.main_flags = 0x0008;
    StreamWriter tail;
    tail.match(5, 10);
    solid.blocks = {literal_entry("one", "first"), literal_entry("two", "5more", 0x0010),
                    packed_entry("a", tail.finish(), text_bytes("first"), 0x0010)};
    seeds.push_back({"solid", solid});

    ArchivePlan audio;
    audio.blocks = {audio_entry("a")};
    seeds.push_back({"audio", audio});

    ArchivePlan encrypted;
    FileBlock secret = stored_entry("a", text_bytes("secret text"));
    encrypt_entry(&secret, "pw");
    FileBlock packed_secret = match_entry("m");
    encrypt_entry(&packed_secret, "pw");
    encrypted.blocks = {secret, packed_secret};
    seeds.push_back({"encrypted", encrypted});

    ArchivePlan comments;
    comments.signature = "Tovrik!";
    comments.main_flags = 0x0002;
    comments.main_extra = text_bytes("archive comment");
    FileBlock commented = stored_entry("a", text_bytes("x"));
    commented.flags |= 0x0008;
    commented.extra = text_bytes("file comment");
    comments.blocks = {commented};
    seeds.push_back({"comments", comments});

    for (const auto& [name, plan] : seeds) {
        if (!write_file((dir / (name + ".rar")).string(), build_archive(plan))) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
        // The first entry's stream, for the decoder: its size, then "decode once".
        const FileBlock& first = plan.blocks[0];
        if (first.method == 0x30 || (first.flags & 0x0004))
            continue;
        Bytes seed = {uint8_t(first.unpacked_size), uint8_t(first.unpacked_size >> 8),
                      uint8_t(first.unpacked_size >> 16), 0};
        seed.insert(seed.end(), first.data.begin(), first.data.end());
        if (!write_file((streams / (name + ".bin")).string(), seed))
            return 1;
    }
    if (argc > 2 && !write_real_streams(argv[2], streams))
        return 1;
    return 0;
}
