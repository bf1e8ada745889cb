// The RAR 2.0 block cipher: 16-byte blocks, key words mixed by every block's ciphertext.
#pragma once

#include <cstdint>

inline constexpr int kCipherBlockSize = 16;

// Key state of one encryption or decryption stream.
struct CipherState {
    uint32_t key[4];
    uint8_t substitution[256];
};

// The format's initial key words and initial substitution table.
extern const uint32_t kCipherInitialKey[4];
extern const uint8_t kCipherInitialSubstitution[256];

// Sets the key words and the substitution table up from a password (zero-terminated, at most
// 255 bytes are used). Every encrypted entry starts from a freshly prepared state.
void prepare_cipher(CipherState* state, const char* password);

// Decrypts one 16-byte block in place, then mixes the keys with its ciphertext.
void cipher_decrypt(CipherState* state, uint8_t block[16]);

// Encrypts one 16-byte block in place, then mixes the keys with the ciphertext it produced, so a
// decrypting state that started equal stays equal.
void cipher_encrypt(CipherState* state, uint8_t block[16]);

// Updates the key words from one 16-byte block of ciphertext.
void cipher_mix_keys(CipherState* state, const uint8_t block[16]);
