/*
 * Checks the cipher against published vectors, then the stored form of a password built on it.
 * protectPassword() turns plain text into a mark ending in '}' followed by hex digits, and
 * unprotectPassword() turns it back; both depend on the file password.key in the state folder,
 * which the first protection of a non-empty password makes. GoogleTest builds the fixture, and
 * with it the state root, anew for each test, so a test may delete or block the key without
 * disturbing the others.
 */
#include "agent/core/password_protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "private_state_root.h"

namespace {

std::string fromHex(const char* hex) {
    std::string bytes;
    // Takes two digits at a time, so "10f1" gives the bytes 0x10 and 0xf1; an odd last digit is
    // ignored.
    for (const char* p = hex; p[0] && p[1]; p += 2) bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return bytes;
}

void rfcKey(uint8_t key[32]) {
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
}

}  // namespace

// RFC 7539, 2.3.2: the key stream of one block is the block function's output.
TEST(ChaCha20, BlockFunctionVector) {
    uint8_t key[32];
    rfcKey(key);
    const uint8_t nonce[12] = {0, 0, 0, 0x09, 0, 0, 0, 0x4a, 0, 0, 0, 0};
    // XOR with zero bytes leaves the key stream itself in the buffer, so it can be compared with
    // the block function's output.
    std::string block(64, '\0');
    chacha20Xor(key, nonce, 1, reinterpret_cast<uint8_t*>(&block[0]), block.size());
    EXPECT_EQ(block, fromHex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                             "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
}

// RFC 7539, 2.4.2: two blocks and a partial one, the counter going up per block.
TEST(ChaCha20, EncryptionVector) {
    uint8_t key[32];
    rfcKey(key);
    const uint8_t nonce[12] = {0, 0, 0, 0, 0, 0, 0, 0x4a, 0, 0, 0, 0};
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen would be it.";
    std::string text = plain;
    chacha20Xor(key, nonce, 1, reinterpret_cast<uint8_t*>(&text[0]), text.size());
    EXPECT_EQ(text, fromHex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
                            "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
                            "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
                            "5af90bbf74a35be6b40b8eedf2785e42874d"));
    // The same key, nonce and starting counter give the same key stream, and a second XOR with it
    // restores the text.
    chacha20Xor(key, nonce, 1, reinterpret_cast<uint8_t*>(&text[0]), text.size());
    EXPECT_EQ(text, plain);
}

class PasswordProtect : public testing::Test {
protected:
    std::string protect(const std::string& plain) {
        std::string stored;
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a
        // failure the test goes on with whatever is in stored.
        EXPECT_TRUE(protectPassword(plain, stored));
        return stored;
    }
    PrivateStateRoot root;
};

TEST_F(PasswordProtect, RoundTripWithoutThePlainText) {
    // Covers the shortest text, a long one, characters that matter in markup, and bytes that are
    // not valid UTF-8.
    const std::string passwords[] = {"s3cret", "x", std::string(255, 'p'), "blanks and \"quotes\" <&>",
                                     std::string("\xc3\xa9\xff\x01", 4)};
    for (const std::string& plain : passwords) {
        std::string stored = protect(plain);
        EXPECT_TRUE(isProtectedPassword(stored));
        // The one-letter password must not be a hex digit: an "a" could turn up by chance among
        // the digits, an "x" cannot.
        EXPECT_EQ(stored.find(plain), std::string::npos);
        EXPECT_EQ(stored.size(), protectedPasswordLength(plain.size()));
        std::string back;
        ASSERT_TRUE(unprotectPassword(stored, back));
        EXPECT_EQ(back, plain);
    }
}

TEST_F(PasswordProtect, KeyIsMadeOncePerInstallationAndPrivate) {
    std::string path = joinPath(root.folder(), "password.key");
    EXPECT_FALSE(pathExists(path));
    std::string first = protect("one");
    std::string key;
    ASSERT_TRUE(readWholeFile(path, key));
    EXPECT_EQ(key.size(), 32u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second protection has to reuse the key; a new one would make every password stored before
    // it unreadable.
    protect("two");
    std::string keyAgain;
    ASSERT_TRUE(readWholeFile(path, keyAgain));
    EXPECT_EQ(keyAgain, key);
}

TEST_F(PasswordProtect, TwoProtectionsOfOnePasswordDiffer) {
    std::string a = protect("same");
    std::string b = protect("same");
    // Equal passwords must not be recognisable as equal from their stored forms, yet both must
    // open to the same text.
    EXPECT_NE(a, b);
    std::string plainA, plainB;
    ASSERT_TRUE(unprotectPassword(a, plainA));
    ASSERT_TRUE(unprotectPassword(b, plainB));
    EXPECT_EQ(plainA, "same");
    EXPECT_EQ(plainB, "same");
}

TEST_F(PasswordProtect, EmptyStaysEmptyAndPlainLegacyValuesAreRead) {
    EXPECT_EQ(protect(""), "");
    EXPECT_FALSE(pathExists(joinPath(root.folder(), "password.key")));  // no key made for nothing
    // A value without the mark passes through unchanged, and a brace at the start is not enough to
    // count as the mark.
    for (const char* legacy : {"", "oldPassword", "{not-ours}abc"}) {
        // Starting from "junk" shows that the output is overwritten even when the stored value is
        // empty.
        std::string plain = "junk";
        ASSERT_TRUE(unprotectPassword(legacy, plain));
        EXPECT_EQ(plain, legacy);
    }
}

TEST_F(PasswordProtect, DamagedValueFails) {
    std::string good = protect("secret");
    // Everything up to and including '}' is the mark; the body after it is lower-case hex, so "AB"
    // is refused although it is valid hex elsewhere.
    std::string prefix = good.substr(0, good.find('}') + 1);
    std::string body = good.substr(prefix.size());
    const std::string damaged[] = {
        good.substr(0, good.size() - 1),          // odd number of digits
        prefix + "00ff",                          // shorter than a nonce
        prefix,                                   // nothing after the mark
        prefix + "zz" + body.substr(2),           // not hex
        prefix + "AB" + body.substr(2),           // not our digits
        good + " ",
    };
    for (const std::string& stored : damaged) {
        std::string plain = "untouched";
        EXPECT_FALSE(unprotectPassword(stored, plain)) << stored;
    }
}

TEST_F(PasswordProtect, WithoutTheKeyAProtectedValueCannotBeOpened) {
    std::string stored = protect("secret");
    ASSERT_TRUE(removeTree(joinPath(root.folder(), "password.key")));
    std::string plain;
    EXPECT_FALSE(unprotectPassword(stored, plain));
    // A key made while reading could not open the old value and would only hide that the real one
    // is gone.
    EXPECT_FALSE(pathExists(joinPath(root.folder(), "password.key")));  // reading makes no key
}

TEST_F(PasswordProtect, NoKeyNoProtection) {
    // A folder where the key file should be: it can be neither read nor made.
    ASSERT_TRUE(makePrivateDirs(joinPath(root.folder(), "password.key")));
    std::string stored = "before";
    EXPECT_FALSE(protectPassword("secret", stored));
    // A caller that overlooks the false result must still not find the plain password in the
    // output.
    EXPECT_EQ(stored.find("secret"), std::string::npos);
}
