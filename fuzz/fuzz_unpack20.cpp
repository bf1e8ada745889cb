// Arbitrary bytes as a RAR 2.0 compressed stream, straight into the decoder (no archive around
// it, so every input reaches the table reader and the main loop). The first four bytes choose
// the unpacked size (up to 2 MB, so that the window wraps) and whether the rest of the stream
// is decoded again as a solid continuation of the first entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/unpack20.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Unpack20* decoder = [] {
        auto* u = static_cast<Unpack20*>(std::calloc(1, sizeof(Unpack20)));
        return u;
    }();
    // Junk in the window: a fresh entry must not read it.
    static uint8_t* window = [] {
        auto* w = static_cast<uint8_t*>(std::malloc(kWindowSize + kWindowSlack));
        std::memset(w, 0xA5, kWindowSize + kWindowSlack);
        return w;
    }();
    constexpr uint32_t kMaxOut = 2u << 20;
    static uint8_t* out = static_cast<uint8_t*>(std::malloc(kMaxOut));
    if (size < 4)
        return 0;
    uint32_t out_size = (data[0] | data[1] << 8 | uint32_t(data[2]) << 16) % (kMaxOut + 1);
    bool second = data[3] & 1;
    const uint8_t* stream = data + 4;
    uint32_t stream_size = uint32_t(size - 4);
    uint32_t first_size = second ? stream_size / 2 : stream_size;
    uint32_t n = unpack20_decode_memory(decoder, window, stream, first_size, out, out_size, false);
    if (n > out_size)
        std::abort();
    if (second) {
        n = unpack20_decode_memory(decoder, window, stream + first_size, stream_size - first_size,
                                   out, out_size / 2, true);
        if (n > out_size / 2)
            std::abort();
    }
    return 0;
}
