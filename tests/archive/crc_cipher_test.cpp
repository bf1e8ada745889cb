#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
