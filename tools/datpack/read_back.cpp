#include "tools/datpack/read_back.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/cipher20.h"
#include "archive/crc32.h"
#include "archive/unpack20.h"

namespace {

constexpr int kOldestVersion = 13;
constexpr int kNewestVersion = 20;
constexpr int kCipherVersion = 20;  // older versions used a cipher that is not read
constexpr uint8_t kMethodStored = 0x30;
constexpr size_t kPiece = 1u << 16;  // packed bytes read (and decrypted) at a time

// No symbol produces more bytes than the longest match, and every symbol takes a bit at least:
// between two reads of packed data (at most one input buffer of it) the decoder flushes no more
// than this, the window's backlog included.
constexpr size_t kOutputBlock = size_t{kInputSize} * 8 * 260 + kWindowSize;

struct Walked {
    ArchiveInfo info{};
    ArchiveEntry entry{};
    ArchiveEntryStatus status = ArchiveEntryStatus::listed;
    std::string reason;
};

bool collect(void* user, const ArchiveInfo& info, const ArchiveEntry& entry, const unsigned char*,
             ArchiveEntryStatus status, const char* reason) {
    static_cast<std::vector<Walked>*>(user)->push_back({info, entry, status, reason});
    return true;
}

// One entry's packed bytes, decrypted when it is encrypted, and the CRC of what it decodes to.
struct EntryReader {
    FILE* file = nullptr;
    uint64_t left = 0;  // packed bytes not yet read from the file
    bool encrypted = false;
    CipherState cipher;
    uint8_t piece[kPiece];
    size_t piece_at = 0;
    size_t piece_size = 0;
    bool failed = false;  // the file could not be read
    // Output of the decoder, drained into the CRC whenever it asks for packed bytes.
    uint8_t* output = nullptr;
    uint32_t output_count = 0;
    uint64_t produced = 0;
    uint32_t crc = 0xFFFFFFFFu;
};

bool next_piece(EntryReader* r) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(r->left, kPiece));
    if (n == 0) {
        return false;
    }
    if (std::fread(r->piece, 1, n, r->file) != n) {
        r->failed = true;
        return false;
    }
    r->left -= n;
    if (r->encrypted) {
        // A cut last block is not decrypted: the entry is damaged and fails its CRC.
        for (size_t at = 0; at + kCipherBlockSize <= n; at += kCipherBlockSize) {
            cipher_decrypt(&r->cipher, r->piece + at);
        }
    }
    r->piece_at = 0;
    r->piece_size = n;
    return true;
}

size_t read_packed(EntryReader* r, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count && (r->piece_at < r->piece_size || next_piece(r))) {
        const size_t n = std::min(count - done, r->piece_size - r->piece_at);
        std::memcpy(out + done, r->piece + r->piece_at, n);
        r->piece_at += n;
        done += n;
    }
    return done;
}

void drain_output(EntryReader* r) {
    r->crc = crc32_add(r->crc, r->output, r->output_count);
    r->produced += r->output_count;
    r->output_count = 0;
}

int32_t decoder_read(void* context, uint8_t* buffer, uint32_t count) {
    EntryReader* r = static_cast<EntryReader*>(context);
    drain_output(r);
    const size_t n = read_packed(r, buffer, count);
    return r->failed ? -1 : static_cast<int32_t>(n);
}

// The decoder and its window, kept from entry to entry for a solid stream.
struct ReadBack {
    Unpack20* decoder = nullptr;
    uint8_t* window = nullptr;
    uint8_t* output = nullptr;
    EntryReader* reader = nullptr;
};

void decode_compressed(ReadBack* rb, const ArchiveEntry& e) {
    Unpack20* u = rb->decoder;
    EntryReader* r = rb->reader;
    u->window = rb->window;
    u->output = rb->output;
    u->output_count = &r->output_count;
    u->unpacked_size = static_cast<uint32_t>(kOutputBlock);  // what one drain may hold
    u->unpacked_left = int64_t{e.unpacked_size};
    u->continues_solid = e.continues_solid;
    u->read_packed = decoder_read;
    u->read_context = r;
    u->report_overrun = nullptr;
    decode_entry(u);
    drain_output(r);
    u->output = nullptr;
    u->output_count = nullptr;
    u->read_context = nullptr;
}

void copy_stored(ReadBack* rb, const ArchiveEntry& e) {
    EntryReader* r = rb->reader;
    uint64_t want = e.unpacked_size;
    while (want > 0) {
        const size_t n = read_packed(r, rb->output, std::min<uint64_t>(want, kOutputBlock));
        if (n == 0) {
            return;
        }
        r->crc = crc32_add(r->crc, rb->output, n);
        r->produced += n;
        want -= n;
    }
}

// Reads one entry's data back and judges it as the walk with contents would.
ArchiveEntryStatus read_entry(ReadBack* rb, FILE* file, const ArchiveEntry& e,
                              const std::string& password, const char** reason) {
    if (e.unpack_version < kOldestVersion || e.unpack_version > kNewestVersion) {
        *reason = "unknown compression method";
        return ArchiveEntryStatus::unsupported_version;
    }
    if (e.is_encrypted && e.unpack_version < kCipherVersion) {
        *reason = "Old Crypt() not supported!";
        return ArchiveEntryStatus::old_crypt;
    }
    EntryReader* r = rb->reader;
    *r = EntryReader{};
    r->file = file;
    r->left = e.packed_size;
    r->encrypted = e.is_encrypted;
    r->output = rb->output;
    if (r->encrypted) {
        prepare_cipher(&r->cipher, password.c_str());
    }
    if (fseeko(file, static_cast<off_t>(e.data_offset), SEEK_SET) != 0) {
        *reason = "Read error of stored file!";
        return ArchiveEntryStatus::read_error;
    }
    if (e.method == kMethodStored) {
        copy_stored(rb, e);
    } else {
        decode_compressed(rb, e);
    }
    if (r->failed) {
        *reason = "Read error of stored file!";
        return ArchiveEntryStatus::read_error;
    }
    if (r->produced != e.unpacked_size ||
        (e.method != kMethodStored && (rb->decoder->overrun || rb->decoder->input_overrun))) {
        *reason = "packed data ended before the entry was complete";
        return ArchiveEntryStatus::bad_data;
    }
    if (~r->crc != e.file_crc) {
        *reason = e.is_encrypted ? "CRC32 error - wrong or missing password, or damaged data"
                                 : "CRC32 error - file couldn't be decompressed correctly!";
        return ArchiveEntryStatus::crc_failed;
    }
    *reason = "";
    return ArchiveEntryStatus::ok;
}

}  // namespace

ArchiveWalkResult read_back_archive(const std::string& path, const std::string& password,
                                    ArchiveVisitFn visit, void* user) {
    std::vector<Walked> walked;
    const ArchiveWalkResult result =
        archive_walk(path.c_str(), password.c_str(), false, collect, &walked);
    FILE* file = walked.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!walked.empty() && file == nullptr) {
        return ArchiveWalkResult::cannot_open;
    }
    ReadBack rb;
    rb.decoder = static_cast<Unpack20*>(std::calloc(1, sizeof(Unpack20)));
    rb.window = static_cast<uint8_t*>(std::malloc(kWindowSize + kWindowSlack));
    rb.output = static_cast<uint8_t*>(std::malloc(kOutputBlock));
    rb.reader = new EntryReader;
    ArchiveWalkResult outcome = result;
    if (rb.decoder == nullptr || rb.window == nullptr || rb.output == nullptr) {
        outcome = ArchiveWalkResult::no_memory;
    } else {
        clear_decoder(rb.decoder);
        for (const Walked& w : walked) {
            ArchiveEntryStatus status = w.status;
            const char* reason = w.reason.c_str();
            if (status == ArchiveEntryStatus::listed) {
                status = w.entry.is_directory ? ArchiveEntryStatus::ok
                                              : read_entry(&rb, file, w.entry, password, &reason);
            }
            if (!visit(user, w.info, w.entry, nullptr, status, reason)) {
                outcome = ArchiveWalkResult::stopped;
                break;
            }
        }
    }
    delete rb.reader;
    std::free(rb.output);
    std::free(rb.window);
    std::free(rb.decoder);
    if (file != nullptr) {
        std::fclose(file);
    }
    return outcome;
}
