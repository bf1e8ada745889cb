/*
 * Implements a 16-byte Feistel block cipher whose key words change after each block. Preparing a
 * state copies the initial key and table, shuffles the table by the password, then encrypts the
 * password itself to stir the key words. Encrypting and decrypting share one round routine and
 * finish by mixing the ciphertext into the key. Blocks must therefore be processed in stream
 * order, since a skipped or repeated block leaves the wrong key for those after it.
 */
#include "archive/cipher20.h"

#include <cstring>

#include "archive/crc32.h"

const uint32_t kCipherInitialKey[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};

const uint8_t kCipherInitialSubstitution[256] = {
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177,
    233, 14,  88,  219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,
    246, 13,  216, 40,  62,  29,  217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,
    91,  163, 178, 202, 67,  44,  235, 107, 250, 75,  234, 49,  167, 125, 211, 83,  114, 157, 144,
    32,  193, 143, 36,  158, 124, 247, 187, 89,  214, 141, 47,  121, 228, 61,  130, 213, 194, 174,
    251, 97,  110, 54,  229, 115, 57,  152, 94,  105, 243, 212, 55,  209, 245, 63,  11,  164, 200,
    31,  156, 81,  176, 227, 21,  76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210, 8,
    226, 41,  72,  183, 203, 135, 165, 166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238,
    39,  134, 59,  128, 236, 27,  240, 80,  131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201,
    133, 74,  64,  20,  129, 224, 185, 138, 103, 173, 182, 43,  34,  254, 82,  198, 151, 231, 180,
    58,  10,  118, 26,  102, 12,  50,  132, 22,  191, 136, 111, 162, 179, 45,  4,   148, 108, 161,
    56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241, 181, 190, 77,  225, 0,   46,  169, 186,
    68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,  116, 184, 160, 96,  109, 37,  30,
    106, 140, 104, 150, 5,   204, 117, 112, 84};

namespace {

inline uint32_t rotl(uint32_t x, int n) {
    // n must stay within 1 to 31, as a shift by 32 is undefined; the rounds use 11 and 17.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Each byte of the word through the substitution table, in its place.
inline uint32_t substitute(const CipherState* state, uint32_t x) {
    const uint8_t* s = state->substitution;
    return uint32_t(s[x & 0xFF]) | uint32_t(s[(x >> 8) & 0xFF]) << 8 |
           uint32_t(s[(x >> 16) & 0xFF]) << 16 | uint32_t(s[x >> 24]) << 24;
}

// The 32 Feistel rounds; decryption runs the round keys backwards.
void run_rounds(const CipherState* state, uint8_t block[16], bool decrypt) {
    const uint32_t* key = state->key;
    uint32_t u0 = load_le32(block) ^ key[0];
    uint32_t u1 = load_le32(block + 4) ^ key[1];
    uint32_t u2 = load_le32(block + 8) ^ key[2];
    uint32_t u3 = load_le32(block + 12) ^ key[3];
    for (int i = 0; i < 32; ++i) {
        // The key words repeat every four rounds, so encryption takes them as 0, 1, 2, 3 and
        // decryption as 3, 2, 1, 0.
        int round = decrypt ? 31 - i : i;
        uint32_t k = key[round & 3];
        // Both halves read u2 and u3 before either is replaced. This one adds and then XORs the
        // key, the next does the reverse, so they are not interchangeable.
        uint32_t t0 = u0 ^ substitute(state, (u2 + rotl(u3, 11)) ^ k);
        uint32_t t1 = u1 ^ substitute(state, (u3 ^ rotl(u2, 17)) + k);
        u0 = u2;
        u1 = u3;
        u2 = t0;
        u3 = t1;
    }
    // Writing u2 and u3 first undoes the last round's swap, which lets the same routine invert
    // itself with reversed round keys.
    store_le32(block, u2 ^ key[0]);
    store_le32(block + 4, u3 ^ key[1]);
    store_le32(block + 8, u0 ^ key[2]);
    store_le32(block + 12, u1 ^ key[3]);
}

}  // namespace

void cipher_mix_keys(CipherState* state, const uint8_t block[16]) {
    for (int g = 0; g < 16; g += 4) {
        state->key[0] ^= crc32_table[block[g]];
        state->key[1] ^= crc32_table[block[g + 1]];
        state->key[2] ^= crc32_table[block[g + 2]];
        state->key[3] ^= crc32_table[block[g + 3]];
    }
}

void cipher_decrypt(CipherState* state, uint8_t block[16]) {
    // The rounds overwrite block with plaintext, but the key mixing needs the ciphertext.
    uint8_t ciphertext[16];
    std::memcpy(ciphertext, block, 16);
    run_rounds(state, block, true);
    cipher_mix_keys(state, ciphertext);
}

void cipher_encrypt(CipherState* state, uint8_t block[16]) {
    run_rounds(state, block, false);
    cipher_mix_keys(state, block);
}

void prepare_cipher(CipherState* state, const char* password) {
    std::memcpy(state->key, kCipherInitialKey, sizeof state->key);
    // Zero-filled, so the last character of an odd-length password pairs with a zero byte.
    uint8_t buffer[256] = {};
    // The 255 limit keeps buffer[i + 1] and the last 16-byte block inside the buffer.
    size_t n = password ? strnlen(password, 255) : 0;
    std::memcpy(buffer, password, n);
    std::memcpy(state->substitution, kCipherInitialSubstitution, 256);
    uint8_t* table = state->substitution;
    for (uint32_t j = 0; j < 256; ++j) {
        for (size_t i = 0; i < n; i += 2) {
            uint32_t x = crc32_table[uint8_t(buffer[i] - j)] & 0xFF;
            uint32_t y = crc32_table[uint8_t(buffer[i + 1] + j)] & 0xFF;
            // Swaps while x walks up to y, wrapping at 256: with i = 0, x = 254 and y = 1 it swaps
            // 254 with 255, 255 with 1, then 0 with 3. Equal x and y swap nothing.
            for (uint32_t k = 1; x != y; ++k) {
                uint32_t other = (x + i + k) & 0xFF;
                uint8_t swap = table[x];
                table[x] = table[other];
                table[other] = swap;
                x = (x + 1) & 0xFF;
            }
        }
    }
    // Only the key changes matter here, the output is discarded. A 17-byte password takes two
    // blocks, the second zero-padded.
    for (size_t offset = 0; offset < n; offset += 16)
        cipher_encrypt(state, buffer + offset);
    std::memset(buffer, 0, sizeof buffer);
}
