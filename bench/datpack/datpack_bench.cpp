// Packing ratio and speed of datpack_core, testing speed (datpack t), and decoding of packed
// corpora through the archive module next to zlib on the same data.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/walk.h"
#include "tools/datpack/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kCorpusSize = 1 << 20;

// Raw deflate at level 9 (no zlib header or checksum: the fairest size to compare).
size_t deflate9_size(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

std::string temp_file(const char* name) {
    return std::string("/tmp/datpack_bench_") + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The text, binary and PCM corpora as three entries named after their kind.
std::vector<PackEntry> three_corpora() {
    std::vector<PackEntry> entries;
    for (CorpusKind kind : {CorpusKind::text, CorpusKind::binary, CorpusKind::pcm16}) {
        PackEntry e;
        e.name = kind == CorpusKind::text ? "text" : kind == CorpusKind::binary ? "binary" : "pcm";
        e.data = make_corpus(kind, kCorpusSize);
        entries.push_back(std::move(e));
    }
    return entries;
}

uint64_t total_size(const std::vector<PackEntry>& entries) {
    uint64_t total = 0;
    for (const PackEntry& e : entries)
        total += e.data.size();
    return total;
}

// One walk over the archive decoding every entry, as datpack t does: true when each entry
// decodes and passes its CRC.
bool every_entry_passes(const std::string& path) {
    auto visit = [](void* user, const ArchiveInfo&, const ArchiveEntry&, const unsigned char*,
                    ArchiveEntryStatus status, const char*) {
        *static_cast<bool*>(user) &= status == ArchiveEntryStatus::ok;
        return true;
    };
    bool ok = true;
    archive_walk(path.c_str(), nullptr, true, visit, &ok);
    return ok;
}

// The three files of the real archiver's best-method archive, extracted through archive/.
void BM_FixtureRatio(benchmark::State& state) {
    const std::string archive = std::string(SARVENITH_FIXTURES_DIR) + "/rar/rar20-normal-m5.rar";
    const struct {
        const char* entry;
        const char* label;
        double real_m5;
    } kFiles[] = {{"exe\\test.exe", "exe", 18349},
                  {"jpg\\test.jpg", "jpg", 38952},
                  {"????.txt", "txt", 2706}};
    std::vector<Bytes> files;
    for (const auto& f : kFiles) {
        unsigned char* buffer = nullptr;
        uint32_t size = 0;
        if (archive_extract(&buffer, &size, f.entry, archive.c_str(), nullptr) != 1) {
            state.SkipWithError("rar20-normal-m5.rar absent or unreadable");
            return;
        }
        files.emplace_back(buffer, buffer + size);
        std::free(buffer);
    }
    std::vector<size_t> packed(files.size());
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); ++i) {
            packed[i] = pack_stream(files[i].data(), files[i].size(), 5, false).size();
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string label = kFiles[i].label;
        state.counters[label + "_datpack_m5"] = static_cast<double>(packed[i]);
        state.counters[label + "_rar_m5"] = kFiles[i].real_m5;
        state.counters[label + "_deflate9"] = static_cast<double>(deflate9_size(files[i]));
    }
}
BENCHMARK(BM_FixtureRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

// Packing speed and ratio by method: arguments are the method and the corpus kind.
void BM_Pack(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const CorpusKind kind = static_cast<CorpusKind>(state.range(1));
    const Bytes data = make_corpus(kind, kCorpusSize);
    size_t packed = 0;
    for (auto _ : state) {
        packed = pack_stream(data.data(), data.size(), method, false).size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data.size());
    state.counters["deflate9_ratio"] =
        static_cast<double>(deflate9_size(data)) / static_cast<double>(data.size());
    state.SetLabel(kind == CorpusKind::text     ? "text"
                   : kind == CorpusKind::binary ? "binary"
                                                : "pcm16");
}
BENCHMARK(BM_Pack)->ArgsProduct({{1, 3, 5}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(0.5);

// 16-bit stereo PCM: the multimedia mode against the best LZ method.
void BM_PcmMultimediaVsLz(benchmark::State& state) {
    const Bytes pcm = make_corpus(CorpusKind::pcm16, kCorpusSize);
    size_t lz = 0;
    size_t mm = 0;
    for (auto _ : state) {
        lz = pack_stream(pcm.data(), pcm.size(), 5, false).size();
        mm = pack_stream(pcm.data(), pcm.size(), 5, true).size();
    }
    state.counters["m5"] = static_cast<double>(lz);
    state.counters["m5_mm"] = static_cast<double>(mm);
    state.counters["deflate9"] = static_cast<double>(deflate9_size(pcm));
    state.counters["mm_saving_vs_m5_pct"] = 100.0 * (1.0 - static_cast<double>(mm) / lz);
}
BENCHMARK(BM_PcmMultimediaVsLz)->Unit(benchmark::kMillisecond)->Iterations(1);

// What datpack t does: one walk decoding every entry and checking its CRC.
void BM_TestArchive(benchmark::State& state) {
    const bool solid = state.range(0) != 0;
    const std::vector<PackEntry> entries = three_corpora();
    const uint64_t total = total_size(entries);
    PackOptions options;
    options.method = 3;
    options.multimedia = true;
    options.solid = solid;
    const std::string path = temp_file(solid ? "test_solid.rar" : "test.rar");
    write_file(path, pack_archive(entries, options));
    for (auto _ : state) {
        if (!every_entry_passes(path)) {
            state.SkipWithError("an entry failed its test");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    std::remove(path.c_str());
}
BENCHMARK(BM_TestArchive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What datpack a costs with its test of the written archive (argument 1) and without it
// (--no-verify, argument 0): pack three corpora, write the file, walk it decoding every entry.
// The second argument is the method.
void BM_PackAndVerify(benchmark::State& state) {
    const bool verify = state.range(0) != 0;
    const std::vector<PackEntry> entries = three_corpora();
    const uint64_t total = total_size(entries);
    PackOptions options;
    options.method = static_cast<int>(state.range(1));
    options.multimedia = true;
    const std::string path = temp_file("pack_and_verify.rar");
    for (auto _ : state) {
        write_file(path, pack_archive(entries, options));
        if (verify) {
            if (!every_entry_passes(path)) {
                state.SkipWithError("an entry failed its test");
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    state.SetLabel(verify ? "with test" : "--no-verify");
    std::remove(path.c_str());
}
BENCHMARK(BM_PackAndVerify)
    ->ArgsProduct({{0, 1}, {1, 3, 5}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// archive_extract of a packed corpus (text, binary with -m5; PCM with -m5 -mm), and zlib's
// inflate of the same data packed at level 9.
void BM_DecodeExtract(benchmark::State& state) {
    const PackedCorpus corpus = pack_corpus(static_cast<CorpusKind>(state.range(0)), kCorpusSize);
    const std::string path = temp_file("decode.rar");
    write_file(path, corpus.archive);
    archive_set_log_path(nullptr);
    for (auto _ : state) {
        unsigned char* buffer = nullptr;
        uint32_t size = 0;
        if (archive_extract(&buffer, &size, corpus.entry_name.c_str(), path.c_str(), nullptr) !=
            1) {
            state.SkipWithError("extraction failed");
            break;
        }
        std::free(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.plain.size()));
    state.counters["ratio"] =
        static_cast<double>(corpus.archive.size()) / static_cast<double>(corpus.plain.size());
    std::remove(path.c_str());
}
BENCHMARK(BM_DecodeExtract)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_DecodeInflate(benchmark::State& state) {
    const Bytes plain = make_corpus(static_cast<CorpusKind>(state.range(0)), kCorpusSize);
    uLongf packed_size = compressBound(plain.size());
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, plain.data(), plain.size(), 9);
    Bytes out(plain.size());
    for (auto _ : state) {
        uLongf out_size = out.size();
        uncompress(out.data(), &out_size, packed.data(), packed_size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] = static_cast<double>(packed_size) / static_cast<double>(plain.size());
}
BENCHMARK(BM_DecodeInflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
