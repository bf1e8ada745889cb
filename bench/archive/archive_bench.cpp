// RAR 2.0 decoder throughput (MB/s of output) beside zlib's inflate of the same bytes, in the
// same run, two ways:
// - rar20_decode / zlib_inflate: the stream alone, decoded from memory into a block kept from
//   round to round: datpack's text and binary corpora (-m5), its 16-bit stereo PCM in multimedia
//   mode (-m5 -mm), and the compressed entries of the real archives in ../shared/fixtures/rar
//   when they are there (streams written by the real archiver);
// - rar20_extract / zlib_uncompress: the whole extraction path of the three corpora, a one-entry
//   archive file read by archive_extract (file, walk, decoder, CRC) into a fresh block each
//   round, against zlib's uncompress (which checks its own sum) into a fresh block each round.
// At the end a table gives each RAR figure as a multiple of zlib's (CPU time, the median when
// repetitions are asked for).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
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
    std::string entry, archive;  // the entry's name and the archive file holding it
    bool extract = false;        // timed through archive_extract too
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

void finish(benchmark::State& state, const Corpus* c, size_t packed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->data.size()));
    state.counters["ratio"] = double(packed) / double(c->data.size());
}

void bench_rar(benchmark::State& state, const Corpus* c) {
    Decoder d;
    Bytes out(c->data.size() + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.decode(*c, out));
        benchmark::ClobberMemory();
    }
    finish(state, c, c->rar.size());
}

void bench_zlib(benchmark::State& state, const Corpus* c) {
    Bytes out(c->data.size());
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        benchmark::DoNotOptimize(
            uncompress(out.data(), &size, c->zlib.data(), uLong(c->zlib.size())));
        benchmark::ClobberMemory();
    }
    finish(state, c, c->zlib.size());
}

void bench_extract(benchmark::State& state, const Corpus* c) {
    for (auto _ : state) {
        unsigned char* buffer = nullptr;
        uint32_t size = 0;
        if (!archive_extract(&buffer, &size, c->entry.c_str(), c->archive.c_str(), nullptr)) {
            state.SkipWithError("extraction failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
    }
    finish(state, c, c->rar.size());
}

void bench_uncompress(benchmark::State& state, const Corpus* c) {
    for (auto _ : state) {
        uLongf size = uLongf(c->data.size());
        auto* out = static_cast<Bytef*>(std::malloc(size));
        if (uncompress(out, &size, c->zlib.data(), uLong(c->zlib.size())) != Z_OK) {
            state.SkipWithError("zlib failed");
            std::free(out);
            break;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    finish(state, c, c->zlib.size());
}

// The compressed entries of an archive that start their own stream, with their packed bytes.
struct EntryStreams {
    std::string path;
    std::vector<Corpus>* out;
};

bool take_entry(void* user, const ArchiveInfo&, const ArchiveEntry& entry, const unsigned char*,
                ArchiveEntryStatus, const char*) {
    auto* f = static_cast<EntryStreams*>(user);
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

// The datpack corpora, each packed once as a one-entry archive in a temporary file; the stream
// decoded from memory is that entry's packed data.
bool add_packed_corpora(std::vector<Corpus>& list, std::vector<std::string>& files) {
    constexpr size_t kSize = 8u << 20;
    const struct {
        const char* name;
        CorpusKind kind;
    } kPacked[] = {{"text", CorpusKind::text},
                   {"binary", CorpusKind::binary},
                   {"pcm16-stereo-multimedia", CorpusKind::pcm16}};
    for (const auto& p : kPacked) {
        PackedCorpus packed = pack_corpus(p.kind, kSize);
        std::string path = (std::filesystem::temp_directory_path() /
                            ("archive_bench_" + std::to_string(getpid()) + "_" + p.name + ".rar"))
                               .string();
        FILE* file = std::fopen(path.c_str(), "wb");
        bool written = file && std::fwrite(packed.archive.data(), 1, packed.archive.size(), file) ==
                                   packed.archive.size();
        if (file && std::fclose(file) != 0)
            written = false;
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
        files.push_back(path);
        std::vector<Corpus> found;
        EntryStreams f{path, &found};
        archive_walk(path.c_str(), nullptr, false, take_entry, &f);
        if (found.size() != 1) {
            std::fprintf(stderr, "%s: no compressed entry in its archive\n", p.name);
            return false;
        }
        Corpus& c = found[0];
        c.name = p.name;
        c.extract = true;
        list.push_back(std::move(c));
    }
    return true;
}

// Keeps every run's CPU time per iteration, then prints RAR against zlib for each corpus.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration || median) {
                // An iteration run is kept until a median of the same benchmark comes.
                if (median || !medians_.count(name))
                    times_[name] = run.GetAdjustedCPUTime();
                if (median)
                    medians_[name] = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRAR 2.0 speed as a multiple of zlib's (CPU time):\n");
        for (const Corpus& c : corpora()) {
            print_ratio("decode  " + c.name, "rar20_decode/" + c.name, "zlib_inflate/" + c.name);
            if (c.extract) {
                print_ratio("extract " + c.name, "rar20_extract/" + c.name,
                            "zlib_uncompress/" + c.name);
            }
        }
    }

private:
    void print_ratio(const std::string& label, const std::string& rar, const std::string& zlib) {
        auto r = times_.find(rar);
        auto z = times_.find(zlib);
        if (r != times_.end() && z != times_.end() && r->second > 0)
            std::printf("  %-40s %5.2fx\n", label.c_str(), z->second / r->second);
    }

    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    archive_set_log_path(nullptr);
    std::vector<Corpus>& list = corpora();
    std::vector<std::string> files;
    bool ok = add_packed_corpora(list, files);
    std::string fixtures = std::string(SARVENITH_FIXTURES_DIR) + "/rar";
    if (ok && std::filesystem::is_directory(fixtures)) {
        for (const char* name : {"rar20-normal-m5.rar", "rar20-solid-m5.rar"}) {
            EntryStreams f{fixtures + "/" + name, &list};
            archive_walk(f.path.c_str(), nullptr, false, take_entry, &f);
        }
    } else if (ok) {
        std::fprintf(stderr, "no real archives at %s: fixture entries skipped\n", fixtures.c_str());
    }

    for (Corpus& c : list) {
        if (!ok)
            break;
        unsigned char* buffer = nullptr;
        uint32_t size = 0;
        if (!archive_extract(&buffer, &size, c.entry.c_str(), c.archive.c_str(), nullptr)) {
            std::fprintf(stderr, "%s: cannot extract\n", c.name.c_str());
            ok = false;
            break;
        }
        if (c.data.empty()) {
            c.data.assign(buffer, buffer + size);
        } else if (size != c.data.size() || std::memcmp(buffer, c.data.data(), size) != 0) {
            std::fprintf(stderr, "%s: the extraction differs from the corpus\n", c.name.c_str());
            ok = false;
        }
        std::free(buffer);
        c.zlib = zlib_compress(c.data);
        // Every stream must decode to its corpus before it is timed.
        Decoder d;
        Bytes out(c.data.size() + 16);
        uint32_t n = d.decode(c, out);
        if (n != c.data.size() || std::memcmp(out.data(), c.data.data(), n) != 0) {
            std::fprintf(stderr, "%s: the RAR 2.0 stream does not decode to the corpus\n",
                         c.name.c_str());
            ok = false;
        }
    }
    if (ok) {
        for (Corpus& c : list) {
            benchmark::RegisterBenchmark(("rar20_decode/" + c.name).c_str(), bench_rar, &c);
            benchmark::RegisterBenchmark(("zlib_inflate/" + c.name).c_str(), bench_zlib, &c);
        }
        for (Corpus& c : list) {
            if (!c.extract)
                continue;
            benchmark::RegisterBenchmark(("rar20_extract/" + c.name).c_str(), bench_extract, &c);
            benchmark::RegisterBenchmark(("zlib_uncompress/" + c.name).c_str(), bench_uncompress,
                                         &c);
        }
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    for (const std::string& path : files)
        std::remove(path.c_str());
    return ok ? 0 : 1;
}
