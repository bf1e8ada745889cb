#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/cipher20.h"
#include "archive/crc32.h"

TEST(Crc32, KnownValues) {
    crc32_build_table();
    EXPECT_EQ(~crc32_add(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
    EXPECT_EQ(~crc32_add(0xFFFFFFFFu, "", 0), 0u);
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc32, IncrementalEqualsWhole) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += char('a' + i * 7 % 26);
    uint32_t whole = crc32_of(text.data(), text.size());
    for (size_t cut :
         {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(500), size_t(999)}) {
        uint32_t reg = crc32_add(0xFFFFFFFFu, text.data(), cut);
        reg = crc32_add(reg, text.data() + cut, text.size() - cut);
        EXPECT_EQ(~reg, whole) << "cut at " << cut;
    }
}

// The register bit by bit, as the polynomial defines it.
uint32_t crc_bit_by_bit(uint32_t crc, const uint8_t* p, size_t size) {
    while (size--) {
        crc ^= *p++;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Long buffers go through 64 bytes at a time, then 16, then single bytes: every length around
// those steps, at every start within 16 bytes and from any register, gives the bit-by-bit value.
TEST(Crc32, EveryLengthAndStartMatchesBitByBit) {
    std::vector<uint8_t> data(600);
    uint32_t seed = 1;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 23);
    }
    const struct {
        size_t from, to;
    } kLengths[] = {{0, 20}, {60, 70}, {76, 84}, {124, 132}, {140, 148}, {250, 260}, {575, 584}};
    for (const auto& range : kLengths) {
        for (size_t size = range.from; size <= range.to; ++size) {
            for (size_t start = 0; start < 16; ++start) {
                uint32_t reg = 0xFFFFFFFFu ^ uint32_t(size * 2654435761u + start);
                EXPECT_EQ(crc32_add(reg, data.data() + start, size),
                          crc_bit_by_bit(reg, data.data() + start, size))
                    << size << " bytes from " << start;
            }
        }
    }
}

TEST(Cipher, PreparedKeysDependOnEveryCharacter) {
    CipherState a, b;
    prepare_cipher(&a, "secret");
    prepare_cipher(&b, "secreu");
    EXPECT_NE(std::memcmp(a.key, b.key, sizeof a.key), 0);
    // A fresh preparation starts over from the format's constants.
    CipherState c;
    prepare_cipher(&c, "secret");
    EXPECT_EQ(std::memcmp(&a, &c, sizeof a), 0);
    // The table stays a permutation of 0..255.
    int seen[256] = {};
    for (uint8_t v : a.substitution)
        seen[v]++;
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(seen[v], 1) << v;
}

// Encryption then decryption from equal key states restores every block and leaves the two
// states equal, for passwords of even and odd length (the last odd character pairs with 0).
TEST(Cipher, RoundTripKeepsStatesInStep) {
    for (const char* password : {"a", "ab", "abc", "password", "odd-length1", ""}) {
        CipherState enc, dec;
        prepare_cipher(&enc, password);
        prepare_cipher(&dec, password);
        uint8_t data[64], original[64];
        for (int i = 0; i < 64; ++i)
            data[i] = original[i] = uint8_t(i * 37 + 11);
        for (int off = 0; off < 64; off += 16)
            cipher_encrypt(&enc, data + off);
        EXPECT_NE(std::memcmp(data, original, 64), 0) << password;
        // Equal plain blocks encrypt differently, since every block moves the keys.
        uint8_t same[32] = {};
        CipherState e2 = enc;
        cipher_encrypt(&e2, same);
        cipher_encrypt(&e2, same + 16);
        EXPECT_NE(std::memcmp(same, same + 16, 16), 0);
        for (int off = 0; off < 64; off += 16)
            cipher_decrypt(&dec, data + off);
        EXPECT_EQ(std::memcmp(data, original, 64), 0) << password;
        EXPECT_EQ(std::memcmp(enc.key, dec.key, sizeof enc.key), 0) << password;
    }
}

// The longest passwords, of odd length too: the last character pairs with a zero byte inside
// the key set-up's buffer, and the state still round-trips.
TEST(Cipher, LongestPasswords) {
    for (size_t length : {size_t(253), size_t(254), size_t(255)}) {
        std::string password(length, 'x');
        password[length - 1] = 'y';
        CipherState enc, dec;
        prepare_cipher(&enc, password.c_str());
        prepare_cipher(&dec, password.c_str());
        uint8_t block[16] = {9, 8, 7};
        cipher_encrypt(&enc, block);
        cipher_decrypt(&dec, block);
        EXPECT_EQ(block[0], 9);
        EXPECT_EQ(block[2], 7);
        EXPECT_EQ(std::memcmp(enc.key, dec.key, sizeof enc.key), 0);
    }
}

TEST(Cipher, MixKeysXorsCrcTableEntries) {
    CipherState s{};
    uint8_t block[16] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    cipher_mix_keys(&s, block);
    EXPECT_EQ(s.key[0], crc32_table[1] ^ crc32_table[0] ^ crc32_table[0] ^ crc32_table[0]);
    EXPECT_EQ(s.key[3], crc32_table[4] ^ crc32_table[0] ^ crc32_table[0] ^ crc32_table[0]);
}
