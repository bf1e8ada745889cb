/*
 * Packs 16-bit samples into a WAV file held in memory. The song is rendered first, then its
 * samples and rate go to music_wav_bytes, which allocates the whole file at once and fills it
 * front to back. The put helpers return the position just past what they wrote, so the calls must
 * stay in the order of the file's fields.
 */
#include "content/music/music.h"

// Little-endian whatever the machine.
static unsigned char* put_u32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        *out++ = (unsigned char)(value >> (8 * i));
    return out;
}

static unsigned char* put_u16(unsigned char* out, uint16_t value) {
    *out++ = (unsigned char)value;
    *out++ = (unsigned char)(value >> 8);
    return out;
}

static unsigned char* put_tag(unsigned char* out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i)
        *out++ = (unsigned char)tag[i];
    return out;
}

// A canonical 44-byte header: RIFF, a 16-byte "fmt " chunk (PCM) and the "data" chunk.
std::vector<unsigned char> music_wav_bytes(const std::vector<int16_t>& samples,
                                           uint32_t sample_rate) {
    const uint32_t data_bytes = uint32_t(samples.size() * 2);
    const uint16_t block_align = kMusicChannels * 2;
    std::vector<unsigned char> bytes(44 + size_t(data_bytes));
    unsigned char* out = bytes.data();
    out = put_tag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 bytes of header, plus the
    // samples.
    out = put_u32(out, 36 + data_bytes);
    out = put_tag(out, "WAVE");
    out = put_tag(out, "fmt ");
    out = put_u32(out, 16);
    out = put_u16(out, 1);  // PCM
    out = put_u16(out, kMusicChannels);
    out = put_u32(out, sample_rate);
    out = put_u32(out, sample_rate * block_align);
    out = put_u16(out, block_align);
    out = put_u16(out, 16);
    out = put_tag(out, "data");
    out = put_u32(out, data_bytes);
    for (int16_t sample : samples)
        out = put_u16(out, uint16_t(sample));
    return bytes;
}

std::vector<unsigned char> render_music_wav() {
    uint32_t rate = 0;
    std::vector<int16_t> samples = render_music(&rate);
    return music_wav_bytes(samples, rate);
}
