// RAR 2.0 decoder throughput (MB/s of output) beside zlib's inflate of the same bytes, in the
// same run, decoding from memory: datpack's text and binary corpora (-m5) and its 16-bit stereo
// PCM in multimedia mode (-m5 -mm), and the compressed entries of the real archives in
// ../shared/fixtures/rar when they are there (streams written by the real archiver). The whole
// extraction path (file, walk, CRC) of 1 MB corpora is datpack_bench's BM_DecodeExtract.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/unpack20.h"
#include "archive/walk.h"
#include "tools/datpack/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Corpus {
    std::string name;
    Bytes data;
    Bytes rar;                   // RAR 2.0 stream
    Bytes zlib;                  // zlib stream, level 9
    std::string entry, archive;  // for a fixture entry
};

Bytes zlib_compress(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
    out.resize(size);
    return out;
}

struct Decoder {
    Decoder() : u(std::make_unique<Unpack20>()), window(kWindowSize + kWindowSlack) {
        clear_decoder(u.get());
    }
    uint32_t decode(const Corpus& c, Bytes& out) {
        return unpack20_decode_memory(u.get(), window.data(), c.rar.data(), uint32_t(c.rar.size()),
                                      out.data(), uint32_t(c.data.size()), false);
    }
    std::unique_ptr<Unpack20> u;
    Bytes window;
};

void bench_rar(benchmark::State& state, const Corpus* c) {
    Decoder d;
    Bytes out(c->data.size() + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.decode(*c, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->data.size()));
    state.counters["ratio"] = double(c->rar.size()) / double(c->data.size());
}

void bench_zlib(benchmark::State& state, const Corpus* c) {
    Bytes out(c->data.size());
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        benchmark::DoNotOptimize(
            uncompress(out.data(), &size, c->zlib.data(), uLong(c->zlib.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->data.size()));
    state.counters["ratio"] = double(c->zlib.size()) / double(c->data.size());
}

// The compressed entries of the real archives that start their own stream.
struct FixtureEntries {
    std::string path;
    std::vector<Corpus>* out;
};

bool take_entry(void* user, const ArchiveInfo&, const ArchiveEntry& entry, const unsigned char*,
                ArchiveEntryStatus, const char*) {
    auto* f = static_cast<FixtureEntries*>(user);
    if (entry.method == 0x30 || entry.continues_solid || entry.is_encrypted ||
        entry.unpacked_size == 0) {
        return true;
    }
    Corpus c;
    c.name = std::string("fixture:") + entry.name;
    FILE* file = std::fopen(f->path.c_str(), "rb");
    if (!file)
        return true;
    c.rar.resize(entry.packed_size);
    std::fseek(file, long(entry.data_offset), SEEK_SET);
    size_t n = std::fread(c.rar.data(), 1, c.rar.size(), file);
    std::fclose(file);
    if (n != c.rar.size())
        return true;
    c.entry = entry.name;  // its contents are extracted after the walk
    c.archive = f->path;
    f->out->push_back(std::move(c));
    return true;
}

std::vector<Corpus>& corpora() {
    static std::vector<Corpus> list;
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    archive_set_log_path(nullptr);
    std::vector<Corpus>& list = corpora();
    constexpr size_t kSize = 8u << 20;
    const struct {
        const char* name;
        CorpusKind kind;
        bool multimedia;
    } kPacked[] = {{"text", CorpusKind::text, false},
                   {"binary", CorpusKind::binary, false},
                   {"pcm16-stereo-multimedia", CorpusKind::pcm16, true}};
    for (const auto& p : kPacked) {
        Corpus c{p.name, make_corpus(p.kind, kSize), {}, {}, {}, {}};
        c.rar = pack_stream(c.data.data(), c.data.size(), 5, p.multimedia);
        list.push_back(std::move(c));
    }
    std::string fixtures = std::string(SARVENITH_FIXTURES_DIR) + "/rar";
    if (std::filesystem::is_directory(fixtures)) {
        for (const char* name : {"rar20-normal-m5.rar", "rar20-solid-m5.rar"}) {
            FixtureEntries f{fixtures + "/" + name, &list};
            archive_walk(f.path.c_str(), nullptr, false, take_entry, &f);
        }
    } else {
        std::fprintf(stderr, "no real archives at %s: fixture entries skipped\n", fixtures.c_str());
    }

    for (Corpus& c : list) {
        if (!c.archive.empty()) {
            unsigned char* buffer = nullptr;
            uint32_t size = 0;
            if (!archive_extract(&buffer, &size, c.entry.c_str(), c.archive.c_str(), nullptr)) {
                std::fprintf(stderr, "%s: cannot extract\n", c.name.c_str());
                return 1;
            }
            c.data.assign(buffer, buffer + size);
            std::free(buffer);
        }
        c.zlib = zlib_compress(c.data);
        // Every stream must decode to its corpus before it is timed.
        Decoder d;
        Bytes out(c.data.size() + 16);
        uint32_t n = d.decode(c, out);
        if (n != c.data.size() || std::memcmp(out.data(), c.data.data(), n) != 0) {
            std::fprintf(stderr, "%s: the RAR 2.0 stream does not decode to the corpus\n",
                         c.name.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark(("rar20_decode/" + c.name).c_str(), bench_rar, &c);
        benchmark::RegisterBenchmark(("zlib_inflate/" + c.name).c_str(), bench_zlib, &c);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
