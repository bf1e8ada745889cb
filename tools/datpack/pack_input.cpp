#include "tools/datpack/pack_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/crc32.h"
#include "tools/datpack/lz_tokens.h"
#include "tools/datpack/stream_encoder.h"

namespace {

// Bytes read from the files at a time by default, on top of what a block needs held: large
// reads, few moves of the held span.
constexpr size_t kReadAhead = 8u << 20;

}  // namespace

bool content_open(ContentReader* r, const PackEntry& entry) {
    *r = ContentReader{};
    r->entry = &entry;
    if (entry.path.empty()) {
        return true;
    }
    r->file = std::fopen(entry.path.c_str(), "rb");
    if (r->file == nullptr) {
        r->error = "cannot read '" + entry.path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

size_t content_read(ContentReader* r, uint8_t* out, size_t count) {
    const PackEntry& e = *r->entry;
    const uint64_t size = contents_size(e);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - r->done));
    if (n == 0 || !r->error.empty()) {
        return 0;
    }
    if (r->file == nullptr) {
        std::memcpy(out, e.data.data() + r->done, n);
    } else if (std::fread(out, 1, n, r->file) != n) {
        r->error = std::ferror(r->file) != 0 ? "cannot read '" + e.path + "': read error"
                                             : "'" + e.path + "' became shorter while it was read";
        return 0;
    }
    r->done += n;
    r->crc = crc32_add(r->crc, out, n);
    if (r->done == size && r->file != nullptr && std::fgetc(r->file) != EOF) {
        r->error = "'" + e.path + "' grew while it was read";
        return 0;
    }
    return n;
}

void content_close(ContentReader* r) {
    if (r->file != nullptr) {
        std::fclose(r->file);
        r->file = nullptr;
    }
}

namespace {

// Entries with no bytes end before anything of them is read (the CRC of nothing is 0).
void skip_empty_entries(StreamInput* in) {
    while (in->next_entry < in->entries.size() &&
           contents_size(*in->entries[in->next_entry]) == 0) {
        in->crc[in->next_entry++] = 0;
    }
}

// Reads count bytes of the stream onward into out, entry after entry; zeros after a failure.
void read_stream(StreamInput* in, uint8_t* out, size_t count) {
    while (count > 0) {
        if (in->error.empty() && in->reader.entry == nullptr) {
            if (!content_open(&in->reader, *in->entries[in->next_entry])) {
                in->error = in->reader.error;
            }
        }
        size_t n = 0;
        if (in->error.empty()) {
            n = content_read(&in->reader, out, count);
            if (!in->reader.error.empty()) {
                in->error = in->reader.error;
            }
        }
        if (!in->error.empty()) {
            std::memset(out, 0, count);
            in->read_to += count;
            return;
        }
        out += n;
        count -= n;
        in->read_to += n;
        if (in->reader.done == contents_size(*in->reader.entry)) {
            in->crc[in->next_entry] = content_crc(in->reader);
            content_close(&in->reader);
            in->reader = ContentReader{};
            ++in->next_entry;
            skip_empty_entries(in);
        }
    }
}

// The encoder's fetch: positions [from, to) held, moving the span forward when to lies beyond
// it. Blocks only move forward, so from never falls below what is held.
void fetch_stream(void* user, size_t from, size_t to) {
    StreamInput* in = static_cast<StreamInput*>(user);
    StreamEncoder* enc = in->encoder;
    if (from < in->base) {
        packer_fault("the encoder asked for bytes the input no longer holds", from);
    }
    while (from > in->base + in->held) {
        // Nothing of the held span is needed any more: read past the bytes up to from.
        const size_t skip = static_cast<size_t>(
            std::min<uint64_t>(from - (in->base + in->held), in->buffer.size()));
        in->base += in->held;
        in->held = 0;
        read_stream(in, in->buffer.data(), skip);
        in->base += skip;
    }
    if (to > in->base + in->held) {
        const size_t keep = static_cast<size_t>(in->base + in->held - from);
        std::memmove(in->buffer.data(), in->buffer.data() + (from - in->base), keep);
        in->base = from;
        in->held = keep;
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(in->buffer.size() - keep, in->total - in->read_to));
        if (to > in->base + keep + want) {
            packer_fault("a block reaches beyond the input's span", to);
        }
        read_stream(in, in->buffer.data() + keep, want);
        in->held += want;
    }
    // data[p] is byte p of the stream for every held p; no position outside is read.
    enc->data = in->buffer.data() - in->base;
    enc->finder.data = enc->data;
}

}  // namespace

void stream_input_init(StreamInput* in, const std::vector<const PackEntry*>& entries) {
    *in = StreamInput{};
    in->entries = entries;
    in->crc.assign(entries.size(), 0);
    for (const PackEntry* e : entries) {
        in->total += contents_size(*e);
    }
    skip_empty_entries(in);
}

void stream_input_attach(StreamInput* in, StreamEncoder* enc, size_t read_ahead) {
    // Room for a block, the window behind it and the longest match ahead, and the read-ahead.
    const uint64_t span = kMaxMatchDistance + 1 + enc->level.block_size + kMaxMatchLength;
    const uint64_t ahead = read_ahead != 0 ? read_ahead : kReadAhead;
    in->buffer.resize(static_cast<size_t>(std::min<uint64_t>(in->total, span + ahead)));
    in->encoder = enc;
    enc->fetch = fetch_stream;
    enc->fetch_user = in;
}

void stream_input_close(StreamInput* in) {
    content_close(&in->reader);
}
