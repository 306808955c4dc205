/*
 * Encrypts a password into printable text and turns it back. protectPassword gets the key, draws a
 * nonce, XORs the password with the key stream and writes prefix, nonce and cipher text, the last
 * two in hex. unprotectPassword takes these apart and runs the same XOR again, so the layout, the
 * nonce size and the starting counter must agree in both. They share one key file in the state
 * root, which only protectPassword may create.
 */
#include "agent/core/password_protect.h"

#include <string.h>

#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/state_root.h"

namespace {

const char kPrefix[] = "{velmo-protected-1}";
const size_t kPrefixLength = sizeof kPrefix - 1;

uint32_t rotate(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarterRound(uint32_t* s, int a, int b, int c, int d) {
    s[a] += s[b], s[d] = rotate(s[d] ^ s[a], 16);
    s[c] += s[d], s[b] = rotate(s[b] ^ s[c], 12);
    s[a] += s[b], s[d] = rotate(s[d] ^ s[a], 8);
    s[c] += s[d], s[b] = rotate(s[b] ^ s[c], 7);
}

// Takes the lowest byte first: 01 02 03 04 gives 0x04030201. The cast keeps a top byte of 0x80 or
// more from overflowing int when shifted.
uint32_t load32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

std::string toHex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool fromHex(const std::string& text, std::string& bytes) {
    if (text.size() % 2) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            char c = text[i + k];
            // Only lower-case letters pass, as toHex writes them: "4a" becomes 4 * 16 + 10 = 74.
            int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        bytes += static_cast<char>(value);
    }
    return true;
}

std::string keyPath() { return joinPath(stateRoot(), "password.key"); }

// The installation's key; made on first use when create is set.
bool installationKey(uint8_t key[32], bool create) {
    // Held over both the read and the write, so that two threads at first use cannot make two
    // keys, one of which the file would then lose.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::string stored;
    if (readWholeFile(keyPath(), stored) && stored.size() == 32) {
        memcpy(key, stored.data(), 32);
        return true;
    }
    if (!create || !randomBytes(key, 32) || !makePrivateDirs(stateRoot())) return false;
    // True only once the key is stored, because a password encrypted under an unsaved key could
    // not be recovered.
    return replaceFile(keyPath(), std::string(reinterpret_cast<char*>(key), 32), kPrivateFileMode);
}

}  // namespace

void chacha20Xor(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter, uint8_t* data, size_t length) {
    uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) state[4 + i] = load32(key + 4 * i);
    state[12] = counter;
    for (int i = 0; i < 3; ++i) state[13 + i] = load32(nonce + 4 * i);
    for (size_t offset = 0; offset < length; offset += 64) {
        uint32_t block[16];
        memcpy(block, state, sizeof block);
        for (int round = 0; round < 10; ++round) {
            quarterRound(block, 0, 4, 8, 12), quarterRound(block, 1, 5, 9, 13);
            quarterRound(block, 2, 6, 10, 14), quarterRound(block, 3, 7, 11, 15);
            quarterRound(block, 0, 5, 10, 15), quarterRound(block, 1, 6, 11, 12);
            quarterRound(block, 2, 7, 8, 13), quarterRound(block, 3, 4, 9, 14);
        }
        // The last block may be short: 70 bytes use all 64 of the first block and 6 of the second.
        for (size_t i = 0; i < 64 && offset + i < length; ++i) {
            uint32_t word = block[i / 4] + state[i / 4];
            data[offset + i] ^= static_cast<uint8_t>(word >> (8 * (i % 4)));
        }
        ++state[12];
    }
}

bool isProtectedPassword(const std::string& stored) { return stored.compare(0, kPrefixLength, kPrefix) == 0; }

bool protectPassword(const std::string& plain, std::string& stored) {
    stored.clear();
    if (plain.empty()) return true;
    uint8_t key[32], nonce[12];
    // The key stays the same between calls, so each call needs a new nonce to get a different key
    // stream.
    if (!installationKey(key, true) || !randomBytes(nonce, sizeof nonce)) return false;
    std::string bytes = plain;
    chacha20Xor(key, nonce, 1, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    stored = kPrefix + toHex(nonce, sizeof nonce) + toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

// The prefix has 19 characters, so 8 password bytes give 19 + 2 * (12 + 8) = 59.
size_t protectedPasswordLength(size_t plainLength) { return kPrefixLength + 2 * (12 + plainLength); }

bool unprotectPassword(const std::string& stored, std::string& plain) {
    if (!isProtectedPassword(stored)) {
        plain = stored;
        return true;
    }
    std::string raw;
    uint8_t key[32];
    // create is false because a newly made key could not open text written under another one.
    // Exactly 12 bytes are a nonce alone and give an empty password.
    if (!fromHex(stored.substr(kPrefixLength), raw) || raw.size() < 12 || !installationKey(key, false)) return false;
    plain = raw.substr(12);
    chacha20Xor(key, reinterpret_cast<const uint8_t*>(raw.data()), 1, reinterpret_cast<uint8_t*>(plain.data()),
                plain.size());
    return true;
}
