// Arbitrary bytes as a RAR 2.0 compressed stream, straight into the decoder (no archive around
// it, so every input reaches the table reader and the main loop). The first four bytes choose
// the unpacked size (up to 2 MB, so that the window wraps) and whether the rest of the stream
// is decoded again as a solid continuation of the first entry. Each part is decoded twice, with
// and without the decoder's fast paths, and the two must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/unpack20.h"

namespace {

constexpr uint32_t kMaxOut = 2u << 20;

// A decoder with its window and output block, kept between runs.
struct Run {
    Unpack20* decoder;
    uint8_t* window;
    uint8_t* out;
};

Run make_run(bool careful) {
    auto* u = static_cast<Unpack20*>(std::calloc(1, sizeof(Unpack20)));
    u->careful = careful;
    // Junk in the window: a fresh entry must not read it.
    auto* w = static_cast<uint8_t*>(std::malloc(kWindowSize + kWindowSlack));
    std::memset(w, 0xA5, kWindowSize + kWindowSlack);
    return {u, w, static_cast<uint8_t*>(std::malloc(kMaxOut))};
}

uint32_t decode(const Run& r, const uint8_t* stream, uint32_t size, uint32_t out_size, bool solid) {
    uint32_t n = unpack20_decode_memory(r.decoder, r.window, stream, size, r.out, out_size, solid);
    if (n > out_size)
        std::abort();
    return n;
}

}  // namespace

// The stream goes through the decoder as it runs (its fast paths) and through the careful
// loops alone: both must give the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Run fast = make_run(false);
    static const Run careful = make_run(true);
    if (size < 4)
        return 0;
    uint32_t out_size = (data[0] | data[1] << 8 | uint32_t(data[2]) << 16) % (kMaxOut + 1);
    bool second = data[3] & 1;
    const uint8_t* stream = data + 4;
    uint32_t stream_size = uint32_t(size - 4);
    uint32_t first_size = second ? stream_size / 2 : stream_size;
    for (int part = 0; part < (second ? 2 : 1); ++part) {
        const uint8_t* at = part == 0 ? stream : stream + first_size;
        uint32_t count = part == 0 ? first_size : stream_size - first_size;
        uint32_t wanted = part == 0 ? out_size : out_size / 2;
        uint32_t n = decode(fast, at, count, wanted, part == 1);
        if (decode(careful, at, count, wanted, part == 1) != n ||
            std::memcmp(fast.out, careful.out, n) != 0)
            std::abort();
    }
    return 0;
}
