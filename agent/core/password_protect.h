#pragma once
// The stored password's protected form: ChaCha20 under a random key made once
// per installation and kept in the state root (password.key, mode 0600).
#include <stddef.h>
#include <stdint.h>

#include <string>

// "{velmo-protected-1}" + hex nonce + hex cipher text. Empty stays empty.
// false when the installation's key cannot be had or made.
bool protectPassword(const std::string& plain, std::string& stored);
// The length of the protected form of a password of plainLength characters.
size_t protectedPasswordLength(size_t plainLength);
// Recovers the password. A value without the protected prefix is a plain
// value from an older installation and is returned as it is. false when a
// protected value cannot be opened (no key, damaged text).
bool unprotectPassword(const std::string& stored, std::string& plain);
bool isProtectedPassword(const std::string& stored);

// The cipher itself (exposed for its test vector).
void chacha20Xor(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter, uint8_t* data, size_t length);
