#include "tools/datpack/pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/cipher20.h"
#include "archive/crc32.h"
#include "tools/datpack/stream_encoder.h"

namespace {

constexpr uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kMainHeaderType = 0x73;
constexpr uint8_t kFileHeaderType = 0x74;
constexpr uint16_t kMainFlagSolid = 0x0008;
constexpr uint16_t kFileFlagEncrypted = 0x0004;
constexpr uint16_t kFileFlagSolid = 0x0010;
constexpr uint16_t kFileFlagWindow1M = 0x0080;  // dictionary size bits: 1024 KB
constexpr uint16_t kFileFlagDirectory = 0x00E0;
constexpr uint16_t kFileFlagLongBlock = 0x8000;
constexpr uint8_t kHostWin32 = 2;
constexpr uint8_t kUnpackVersion = 20;
constexpr uint8_t kMethodStored = 0x30;
constexpr uint32_t kDefaultDosTime = 0x00210000;  // 1980-01-01 00:00:00
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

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

// Pads to whole cipher blocks and encrypts with a state prepared afresh for the entry.
void encrypt_entry(std::vector<uint8_t>* packed, const std::string& password) {
    while (packed->size() % kCipherBlockSize != 0) {
        packed->push_back(0);
    }
    CipherState cipher;
    prepare_cipher(&cipher, password.c_str());
    for (size_t offset = 0; offset < packed->size(); offset += kCipherBlockSize) {
        cipher_encrypt(&cipher, packed->data() + offset);
    }
}

struct ProgressRelay {
    const PackOptions* options;
    uint64_t done;
    uint64_t total;
};

void relay_progress(void* user, size_t bytes) {
    ProgressRelay* relay = static_cast<ProgressRelay*>(user);
    relay->done += bytes;
    if (relay->options->progress != nullptr) {
        relay->options->progress(relay->options->progress_user, relay->done, relay->total);
    }
}

}  // namespace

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

std::vector<uint8_t> pack_archive(const std::vector<PackEntry>& entries,
                                  const PackOptions& options) {
    const int method = options.method < 0 ? 0 : (options.method > 5 ? 5 : options.method);
    const bool encrypt = !options.password.empty();
    const bool solid = options.solid && method > 0;

    // All contents back to back: in a solid archive the stream runs across entries, in a
    // normal one each entry restarts the encoder at its own offset.
    std::vector<uint8_t> all;
    std::vector<size_t> offset(entries.size());
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        offset[i] = all.size();
        if (!entries[i].carried.empty()) {
            continue;
        }
        if (!entries[i].is_directory && method > 0) {
            all.insert(all.end(), entries[i].data.begin(), entries[i].data.end());
        }
        total += entries[i].data.size();
    }
    ProgressRelay relay{&options, 0, total};
    StreamEncoder* enc = nullptr;
    if (method > 0) {
        enc = new StreamEncoder;
        stream_encoder_init(enc, all.data(), all.size(), method, options.multimedia);
        enc->block_done = relay_progress;
        enc->block_user = &relay;
    }

    std::vector<uint8_t> out(kSignature, kSignature + sizeof(kSignature));
    write_main_header(&out, solid);
    bool stream_started = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        if (!e.carried.empty()) {
            out.insert(out.end(), e.carried.begin(), e.carried.end());
            continue;
        }
        FileHeader h{};
        h.dos_time = e.dos_time != 0 ? e.dos_time : kDefaultDosTime;
        if (e.is_directory) {
            h.flags = kFileFlagLongBlock | kFileFlagDirectory;
            h.method = kMethodStored;
            h.attributes = e.attributes != 0 ? e.attributes : kAttributeDirectory;
            write_file_header(&out, h, e.name);
            continue;
        }
        h.flags = kFileFlagLongBlock | kFileFlagWindow1M;
        h.unpacked_size = static_cast<uint32_t>(e.data.size());
        h.file_crc = crc32_of(e.data.data(), e.data.size());
        h.attributes = e.attributes != 0 ? e.attributes : kAttributeArchive;
        std::vector<uint8_t> packed;
        h.method = kMethodStored;
        if (method > 0 && !e.data.empty()) {
            packed = stream_encode_entry(enc, offset[i], offset[i] + e.data.size(),
                                         solid && stream_started, encrypt);
            if (solid && stream_started) {
                h.flags |= kFileFlagSolid;
            }
            stream_started = true;
            h.method = static_cast<uint8_t>(kMethodStored + method);
            // A normal archive stores what does not shrink; a solid stream cannot skip an
            // entry, since the decoder's history must hold every byte the encoder saw.
            if (!solid && packed.size() >= e.data.size()) {
                packed.assign(e.data.begin(), e.data.end());
                h.method = kMethodStored;
            }
        } else {
            packed.assign(e.data.begin(), e.data.end());
        }
        if (encrypt && !packed.empty()) {
            encrypt_entry(&packed, options.password);
            h.flags |= kFileFlagEncrypted;
        }
        h.packed_size = static_cast<uint32_t>(packed.size());
        write_file_header(&out, h, e.name);
        out.insert(out.end(), packed.begin(), packed.end());
        if (h.method == kMethodStored && method == 0) {
            relay_progress(&relay, e.data.size());
        }
    }
    delete enc;
    return out;
}

bool check_pack_input(const std::vector<PackEntry>& entries, const PackOptions& options,
                      std::string* error) {
    if (options.password.size() > kMaxPasswordLength) {
        *error = "the password is longer than " + std::to_string(kMaxPasswordLength) +
                 " characters, more than the extractor reads";
        return false;
    }
    uint64_t total = 0;
    for (const PackEntry& e : entries) {
        if (!e.carried.empty()) {
            if (options.solid) {
                *error = "entries of another archive cannot join a solid stream";
                return false;
            }
            continue;
        }
        total += e.data.size();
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
    if (!check_pack_input(entries, options, error)) {
        return false;
    }
    const std::vector<uint8_t> archive = pack_archive(entries, options);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(archive.data(), 1, archive.size(), f) == archive.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        *error = "cannot write '" + path + "'";
        std::remove(path.c_str());
        return false;
    }
    return true;
}
