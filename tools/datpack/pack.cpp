/*
 * Packs a list of entries into one archive: signature, main header, then for each entry a header
 * and its data, all written through an ArchiveSink in memory or on a file. pack_archive_into lays
 * the file contents end to end as one input for a shared StreamEncoder, then walks the entries in
 * order. The encoder's bytes go back through emit_to_output into an EntryOutput, which encrypts
 * them if needed and appends them to the sink. Sizes and CRC are known only after the data, so the
 * sink must also support overwriting a header and cutting off a failed attempt. The first error
 * stops the walk and its text travels in Packing.
 */
#include "tools/datpack/pack.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/cipher20.h"
#include "archive/crc32.h"
#include "tools/datpack/pack_input.h"
#include "tools/datpack/stream_encoder.h"

namespace {

constexpr uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kMainHeaderType = 0x73;
constexpr uint8_t kFileHeaderType = 0x74;
constexpr uint16_t kMainFlagSolid = 0x0008;
constexpr uint16_t kFileFlagEncrypted = 0x0004;
constexpr uint16_t kFileFlagSolid = 0x0010;
constexpr uint16_t kFileFlagWindow1M = 0x0080;  // dictionary size bits: 1024 KB
// Sets all three dictionary size bits, 0x80, 0x40 and 0x20, a value that marks a directory instead
// of giving a window size.
constexpr uint16_t kFileFlagDirectory = 0x00E0;
constexpr uint16_t kFileFlagLongBlock = 0x8000;
constexpr uint8_t kHostWin32 = 2;
constexpr uint8_t kUnpackVersion = 20;
// The base of the method byte: pack_file_entry adds the level, so level 3 is written as 0x33.
constexpr uint8_t kMethodStored = 0x30;
// The date sits in the high half: year 0, month 1 shifted left by 5, plus day 1 makes 0x21. The
// low half, the time, is zero.
constexpr uint32_t kDefaultDosTime = 0x00210000;  // 1980-01-01 00:00:00
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

// Low byte first, and bits above the sixteenth are dropped.
void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Fills in the header CRC: the low 16 bits of the CRC-32 of everything after the CRC field.
void seal_header(std::vector<uint8_t>* out, size_t header_start) {
    // Must run after the last field is appended, since the CRC covers everything up to the end of
    // out. The two bytes skipped are the zero placeholder each header begins with.
    const uint32_t crc =
        crc32_of(out->data() + header_start + 2, out->size() - header_start - 2) & 0xFFFF;
    (*out)[header_start] = static_cast<uint8_t>(crc);
    (*out)[header_start + 1] = static_cast<uint8_t>(crc >> 8);
}

void write_main_header(std::vector<uint8_t>* out, bool solid) {
    const size_t start = out->size();
    put16(out, 0);
    out->push_back(kMainHeaderType);
    put16(out, solid ? kMainFlagSolid : 0);
    // Header size, CRC field included: 2 + 1 + 2 + 2 + 2 + 4 = 13.
    put16(out, 13);
    put16(out, 0);
    put32(out, 0);
    seal_header(out, start);
}

struct FileHeader {
    uint16_t flags;
    uint32_t packed_size;
    uint32_t unpacked_size;
    uint32_t file_crc;
    uint32_t dos_time;
    uint8_t method;
    uint32_t attributes;
};

void write_file_header(std::vector<uint8_t>* out, const FileHeader& h, const std::string& name) {
    const size_t start = out->size();
    put16(out, 0);
    out->push_back(kFileHeaderType);
    put16(out, h.flags);
    // The fixed fields take 32 bytes, CRC field included, and the name follows them. A name of 10
    // bytes gives a header of 42.
    put16(out, static_cast<uint32_t>(32 + name.size()));
    put32(out, h.packed_size);
    put32(out, h.unpacked_size);
    out->push_back(kHostWin32);
    put32(out, h.file_crc);
    put32(out, h.dos_time);
    out->push_back(kUnpackVersion);
    out->push_back(h.method);
    put16(out, static_cast<uint32_t>(name.size()));
    put32(out, h.attributes);
    out->insert(out->end(), name.begin(), name.end());
    seal_header(out, start);
}

// One entry's packed data on its way to the sink: encrypted in whole cipher blocks as it comes
// (with a state prepared afresh for the entry), the last block padded with zeros.
struct EntryOutput {
    ArchiveSink* sink = nullptr;
    bool encrypt = false;
    CipherState cipher;
    uint8_t pending[kCipherBlockSize];
    // Stays below kCipherBlockSize between calls, because output_put sends a block off as soon as
    // it is full.
    size_t pending_count = 0;
    uint64_t plain = 0;  // bytes given, before padding
    bool ok = true;
};

// Also used to start an entry over: it drops a half-filled block and prepares the cipher again, so
// a second attempt is encrypted from the same initial state as the first.
void output_begin(EntryOutput* o, ArchiveSink* sink, const std::string& password) {
    o->sink = sink;
    o->encrypt = !password.empty();
    o->pending_count = 0;
    o->plain = 0;
    o->ok = true;
    if (o->encrypt) {
        prepare_cipher(&o->cipher, password.c_str());
    }
}

void output_put(EntryOutput* o, const uint8_t* bytes, size_t count) {
    o->plain += count;
    if (!o->encrypt) {
        // A failure sticks in ok and is not reported to the caller, so whoever drives the output
        // has to look at ok after output_end.
        o->ok = o->sink->append(bytes, count) && o->ok;
        return;
    }
    while (count > 0) {
        // Takes no more than the free room in the pending block, so input pieces may have any
        // length and need not line up with cipher blocks.
        const size_t n = std::min(count, kCipherBlockSize - o->pending_count);
        std::memcpy(o->pending + o->pending_count, bytes, n);
        o->pending_count += n;
        bytes += n;
        count -= n;
        if (o->pending_count == kCipherBlockSize) {
            cipher_encrypt(&o->cipher, o->pending);
            o->ok = o->sink->append(o->pending, kCipherBlockSize) && o->ok;
            o->pending_count = 0;
        }
    }
}

void output_end(EntryOutput* o) {
    if (o->encrypt && o->pending_count > 0) {
        // Padding reaches the sink but is not added to plain, so an encrypted entry's packed size
        // can exceed plain by up to one byte less than a block.
        std::memset(o->pending + o->pending_count, 0, kCipherBlockSize - o->pending_count);
        cipher_encrypt(&o->cipher, o->pending);
        o->ok = o->sink->append(o->pending, kCipherBlockSize) && o->ok;
        o->pending_count = 0;
    }
}

void emit_to_output(void* user, const uint8_t* bytes, size_t count) {
    output_put(static_cast<EntryOutput*>(user), bytes, count);
}

struct ProgressRelay {
    const PackOptions* options;
    uint64_t done;
    uint64_t total;
};

// Receives byte counts, not positions. The encoder calls it through block_done; for an archive
// that only stores, pack_file_entry calls it once per file.
void relay_progress(void* user, size_t bytes) {
    ProgressRelay* relay = static_cast<ProgressRelay*>(user);
    relay->done += bytes;
    if (relay->options->progress != nullptr) {
        relay->options->progress(relay->options->progress_user, relay->done, relay->total);
    }
}

// One archive being packed: the sink, the encoder and its input, the error that ends it.
struct Packing {
    ArchiveSink* sink = nullptr;
    const PackOptions* options = nullptr;
    int method = 0;
    bool solid = false;
    // Stays null when method is 0, as nothing is encoded then.
    StreamEncoder* enc = nullptr;
    StreamInput input;
    std::vector<size_t> stream_start;    // per entry, the stream position of its first byte
    // Meaningful only for files that go through the encoder; other entries keep a 0 that must not
    // be used as an index.
    std::vector<size_t> input_entry_of;  // per entry, its place in input.entries
    ProgressRelay relay{};
    bool stream_started = false;
    std::string error;
};

// Returns false every time, so callers can write "append(...) || sink_failed(p)" and get both the
// result and the message.
bool sink_failed(Packing* p) {
    p->error = "cannot write the archive";
    return false;
}

// Copies an entry's contents through out as they are read; the CRC of what was read in *crc.
bool copy_contents(Packing* p, const PackEntry& e, EntryOutput* out, uint32_t* crc) {
    ContentReader reader;
    bool ok = content_open(&reader, e);
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(contents_size(e), 1u << 20)));
    while (ok && reader.done < contents_size(e)) {
        const size_t n = content_read(&reader, piece.data(), piece.size());
        // Getting nothing before the expected size is reached counts as a failure; without this
        // the loop would never end on a file that became shorter.
        ok = n > 0;
        output_put(out, piece.data(), n);
    }
    content_close(&reader);
    // Covers reading only. Write failures are left in out->ok for the caller.
    if (!ok) {
        p->error = reader.error;
        return false;
    }
    *crc = content_crc(reader);
    return true;
}

// Copies a carried entry (header and packed data) as it is.
bool copy_carried(Packing* p, const PackEntry& e) {
    // Bytes held in memory take precedence; the path, offset and size are used only when there are
    // none.
    if (!e.carried.empty()) {
        return p->sink->append(e.carried.data(), e.carried.size()) || sink_failed(p);
    }
    FILE* f = std::fopen(e.carried_path.c_str(), "rb");
    bool ok = f != nullptr && fseeko(f, static_cast<off_t>(e.carried_offset), SEEK_SET) == 0;
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(e.carried_size, 1u << 20)));
    for (uint64_t left = e.carried_size; ok && left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        // A short read is an error, since the carried header already states how much data follows
        // it.
        ok = std::fread(piece.data(), 1, n, f) == n;
        if (ok && !p->sink->append(piece.data(), n)) {
            if (f != nullptr) {
                std::fclose(f);
            }
            return sink_failed(p);
        }
        left -= n;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    if (!ok) {
        p->error = "cannot read the entries of '" + e.carried_path + "'";
    }
    return ok;
}

// Packs one file entry: its header with the sizes and CRC left open, its packed (or stored) data,
// then the header again, complete.
bool pack_file_entry(Packing* p, size_t index, const PackEntry& e, PackedContents* packed) {
    const PackOptions& options = *p->options;
    const bool encrypt = !options.password.empty();
    const uint64_t size = contents_size(e);
    FileHeader h{};
    h.dos_time = e.dos_time != 0 ? e.dos_time : kDefaultDosTime;
    h.flags = kFileFlagLongBlock | kFileFlagWindow1M;
    h.unpacked_size = static_cast<uint32_t>(size);
    h.attributes = e.attributes != 0 ? e.attributes : kAttributeArchive;
    h.method = kMethodStored;
    // Remembered so the finished header can replace this first one. Both have the same length
    // because only fixed-width fields change and the name stays the same.
    const uint64_t header_offset = p->sink->size();
    std::vector<uint8_t> header;
    write_file_header(&header, h, e.name);
    if (!p->sink->append(header.data(), header.size())) {
        return sink_failed(p);
    }
    const uint64_t data_offset = p->sink->size();
    EntryOutput out;
    // Empty contents get an empty password and so no cipher, in step with the encrypted flag,
    // which is left off below.
    output_begin(&out, p->sink, size != 0 ? options.password : std::string());
    uint32_t crc = 0;
    if (p->method > 0 && size != 0) {
        // out lives in this call's frame, so the encoder has to be pointed at the new one for
        // every entry before it encodes.
        p->enc->emit = emit_to_output;
        p->enc->emit_user = &out;
        const size_t start = p->stream_start[index];
        stream_encode_entry(p->enc, start, start + size, p->solid && p->stream_started, encrypt);
        // The encoder pulls its bytes through the attached input, so a read error shows up only
        // here, after encoding.
        if (!p->input.error.empty()) {
            p->error = p->input.error;
            return false;
        }
        crc = p->input.crc[p->input_entry_of[index]];
        // The first non-empty file starts the stream and goes without the flag; later ones get it.
        // stream_started must therefore be set after this test.
        if (p->solid && p->stream_started) {
            h.flags |= kFileFlagSolid;
        }
        p->stream_started = true;
        h.method = static_cast<uint8_t>(kMethodStored + p->method);
        // A normal archive stores what does not shrink; a solid stream cannot skip an entry,
        // since the decoder's history must hold every byte the encoder saw.
        if (!p->solid && out.plain >= size) {
            // Drops the packed data but keeps the header. The test above uses plain rather than
            // the sink's growth, so cipher padding does not count: 1000 bytes packed into 1000 are
            // stored instead.
            if (!p->sink->cut(data_offset)) {
                return sink_failed(p);
            }
            output_begin(&out, p->sink, options.password);
            uint32_t again = 0;
            if (!copy_contents(p, e, &out, &again)) {
                return false;
            }
            // The contents were read a second time, and the header will carry the CRC of the first
            // reading, so both must agree.
            if (again != crc) {
                p->error = "'" + e.path + "' changed while it was packed";
                return false;
            }
            h.method = kMethodStored;
        }
    } else if (!copy_contents(p, e, &out, &crc)) {
        return false;
    }
    // Has to come before packed_size is taken, because the padded last block is written here.
    output_end(&out);
    if (!out.ok) {
        return sink_failed(p);
    }
    if (encrypt && out.plain != 0) {
        h.flags |= kFileFlagEncrypted;
    }
    h.file_crc = crc;
    h.packed_size = static_cast<uint32_t>(p->sink->size() - data_offset);
    header.clear();
    write_file_header(&header, h, e.name);
    if (!p->sink->overwrite(header_offset, header.data(), header.size())) {
        return sink_failed(p);
    }
    // Only for archives that store everything. A file stored because it did not shrink has already
    // gone through the encoder, which has its own progress callback, and would be counted twice.
    if (h.method == kMethodStored && p->method == 0) {
        relay_progress(&p->relay, size);
    }
    packed->size = size;
    packed->crc = crc;
    return true;
}

}  // namespace

// Packs a single buffer without headers or encryption. No emit callback is set; the packed bytes
// are taken from the return value of stream_encode_entry.
std::vector<uint8_t> pack_stream(const uint8_t* data, size_t size, int method, bool multimedia) {
    if (size == 0) {
        return {};
    }
    StreamEncoder* enc = new StreamEncoder;
    stream_encoder_init(enc, data, size, method, multimedia);
    std::vector<uint8_t> packed = stream_encode_entry(enc, 0, size, false, false);
    delete enc;
    return packed;
}

bool pack_archive_into(ArchiveSink* sink, const std::vector<PackEntry>& entries,
                       const PackOptions& options, std::vector<PackedContents>* packed,
                       std::string* error) {
    Packing p;
    p.sink = sink;
    p.options = &options;
    // Levels are clamped to 0 through 5: -1 becomes 0 and 9 becomes 5.
    p.method = options.method < 0 ? 0 : (options.method > 5 ? 5 : options.method);
    // Storing has no stream to share, so solid is dropped at level 0.
    p.solid = options.solid && p.method > 0;

    // All contents back to back: in a solid archive the stream runs across entries, in a
    // normal one each entry restarts the encoder at its own offset.
    std::vector<const PackEntry*> streamed;
    p.stream_start.assign(entries.size(), 0);
    p.input_entry_of.assign(entries.size(), 0);
    uint64_t offset = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Files of 100 and 50 bytes with a directory between them get the starts 0, 100 and 100,
        // and offset ends at 150, the length of the encoder's input.
        p.stream_start[i] = static_cast<size_t>(offset);
        if (is_carried(entries[i])) {
            continue;
        }
        if (!entries[i].is_directory && p.method > 0) {
            p.input_entry_of[i] = streamed.size();
            streamed.push_back(&entries[i]);
            offset += contents_size(entries[i]);
        }
        // Kept apart from offset because stored files count towards progress although they never
        // enter the stream.
        total += contents_size(entries[i]);
    }
    p.relay = ProgressRelay{&options, 0, total};
    stream_input_init(&p.input, streamed);
    if (p.method > 0) {
        p.enc = new StreamEncoder;
        // There is no buffer to pass: the data pointer is null and the input attached next
        // supplies the bytes.
        stream_encoder_init(p.enc, nullptr, static_cast<size_t>(offset), p.method,
                            options.multimedia);
        stream_input_attach(&p.input, p.enc, options.read_ahead);
        p.enc->block_done = relay_progress;
        p.enc->block_user = &p.relay;
    }

    std::vector<uint8_t> head(kSignature, kSignature + sizeof(kSignature));
    write_main_header(&head, p.solid);
    bool ok = sink->append(head.data(), head.size()) || sink_failed(&p);
    if (packed != nullptr) {
        // Gives one slot per entry, in the same order; carried entries and directories keep the
        // default values.
        packed->assign(entries.size(), PackedContents{});
    }
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        PackedContents contents;
        if (is_carried(e)) {
            ok = copy_carried(&p, e);
        } else if (e.is_directory) {
            // Sizes and CRC stay zero, so the header is complete at once and needs no second
            // write.
            FileHeader h{};
            h.dos_time = e.dos_time != 0 ? e.dos_time : kDefaultDosTime;
            h.flags = kFileFlagLongBlock | kFileFlagDirectory;
            h.method = kMethodStored;
            h.attributes = e.attributes != 0 ? e.attributes : kAttributeDirectory;
            std::vector<uint8_t> header;
            write_file_header(&header, h, e.name);
            ok = sink->append(header.data(), header.size()) || sink_failed(&p);
        } else {
            ok = pack_file_entry(&p, i, e, &contents);
        }
        if (packed != nullptr) {
            (*packed)[i] = contents;
        }
    }
    // Failures also arrive here, since the loop just stops. The input is closed before the encoder
    // it is attached to is deleted.
    stream_input_close(&p.input);
    delete p.enc;
    if (!ok) {
        *error = p.error;
    }
    return ok;
}

// An empty result means failure, as even an archive without entries holds the signature and the
// main header, 20 bytes. The error text is dropped.
std::vector<uint8_t> pack_archive(const std::vector<PackEntry>& entries,
                                  const PackOptions& options) {
    MemorySink sink;
    std::string error;
    if (!pack_archive_into(&sink, entries, options, nullptr, &error)) {
        return {};
    }
    return std::move(sink.bytes);
}

// In this code only pack_archive_to_file calls it, so users of the other packing functions have to
// run it themselves beforehand.
bool check_pack_input(const std::vector<PackEntry>& entries, const PackOptions& options,
                      std::string* error) {
    if (options.password.size() > kMaxPasswordLength) {
        *error = "the password is longer than " + std::to_string(kMaxPasswordLength) +
                 " characters, more than the extractor reads";
        return false;
    }
    uint64_t total = 0;
    for (const PackEntry& e : entries) {
        if (is_carried(e)) {
            if (options.solid) {
                *error = "entries of another archive cannot join a solid stream";
                return false;
            }
            // Carried entries are copied unchanged, so neither their size nor their name is
            // checked.
            continue;
        }
        total += contents_size(e);
        // Limiting the sum limits each entry too, which the casts to 32 bits in pack_file_entry
        // rely on.
        if (total >= kMaxTotalSize) {
            *error = "the input is 4 GB or more, beyond the format's 32-bit sizes";
            return false;
        }
        if (e.name.size() > kMaxEntryNameLength || e.name.empty()) {
            *error = "entry name '" + e.name + "' is empty or longer than " +
                     std::to_string(kMaxEntryNameLength) + " bytes";
            return false;
        }
    }
    return true;
}

bool pack_archive_to_file(const std::string& path, const std::vector<PackEntry>& entries,
                          const PackOptions& options, std::string* error) {
    // Checked before the open, whose O_TRUNC would otherwise empty an existing file for input that
    // is then refused.
    if (!check_pack_input(entries, options, error)) {
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    FileSink sink(fd);
    std::string why;
    const bool packed = pack_archive_into(&sink, entries, options, nullptr, &why);
    // The result counts, since some file systems report a failed write only on close.
    const bool closed = close(fd) == 0;
    if (!packed || !closed) {
        *error = packed ? "cannot write '" + path + "'" : why + " ('" + path + "' not written)";
        // A partial archive is not left behind; whatever the path held before is already gone by
        // now.
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// ---- Sinks ----

bool MemorySink::append(const uint8_t* data, size_t count) {
    bytes.insert(bytes.end(), data, data + count);
    return true;
}

// Does not grow the buffer: the range must lie within bytes already appended.
bool MemorySink::overwrite(uint64_t offset, const uint8_t* data, size_t count) {
    std::memcpy(bytes.data() + offset, data, count);
    return true;
}

bool MemorySink::cut(uint64_t size) {
    bytes.resize(static_cast<size_t>(size));
    return true;
}

// Keeps the first error; once it is set, append, overwrite and cut all refuse to go on. EIO stands
// in when errno is 0, so error_ never stays zero after a failure.
bool FileSink::fail() {
    if (error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    return false;
}

bool FileSink::append(const uint8_t* data, size_t count) {
    // Writes at size_, which moves on only when everything was written.
    if (!overwrite(size_, data, count)) {
        return false;
    }
    size_ += count;
    return true;
}

bool FileSink::overwrite(uint64_t offset, const uint8_t* data, size_t count) {
    if (error_ != 0) {
        return false;
    }
    while (count > 0) {
        const ssize_t n = pwrite(fd_, data, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written also counts as failure, or the loop could spin without progress.
        if (n <= 0) {
            return fail();
        }
        // pwrite may take only a part: if 600 of 1000 bytes go out, the next round writes 400 at
        // an offset 600 higher.
        data += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool FileSink::cut(uint64_t size) {
    // After an earlier error the file is not touched again, and fail keeps that first error.
    if (error_ != 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        return fail();
    }
    // The next append starts at the new end.
    size_ = size;
    return true;
}
