/*
 * Tests three input checks: whether a text is no plain unsigned integer, whether a number lies
 * outside a range, and whether a text is a dotted IPv4 address. The first two answer true for bad
 * input and the address parser answers 1 for good input, so expected values read in opposite
 * senses. A failing table row prints its text.
 */
#include "agent/core/checks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <limits.h>
#include <string.h>

#include "netlib/dotted_quad.h"

TEST(Checks, IsNotInteger) {
    struct Case {
        const char* text;
        bool notInteger;
    } cases[] = {
        {"42", false},
        {"0", false},
        {" \t42\t ", false},
        {"007", false},
        {"99999999999999999999999", false},  // only the form is checked
        {"", true},
        {" ", true},
        {"-1", true},
        {"+1", true},
        {"4 2", true},
        {"4.2", true},
        {"x", true},
        {"42x", true},
        {"42\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isNotInteger(c.text), c.notInteger) << '"' << c.text << '"';
    // Null gets the same answer as an empty text.
    EXPECT_TRUE(isNotInteger(nullptr));
}

TEST(Checks, OutOfRange) {
    // Both bounds belong to the range: 5 and 1 pass for 1 to 5, 6 and 0 do not.
    EXPECT_FALSE(outOfRange(5, 1, 5));
    EXPECT_FALSE(outOfRange(1, 1, 5));
    EXPECT_TRUE(outOfRange(0, 1, 5));
    EXPECT_TRUE(outOfRange(6, 1, 5));
    // A check made by subtracting one bound from the other would overflow here.
    EXPECT_FALSE(outOfRange(LLONG_MIN, LLONG_MIN, LLONG_MAX));
    EXPECT_TRUE(outOfRange(LLONG_MAX, 0, 65535));
}

TEST(Checks, ParseDottedQuad) {
    struct Case {
        const char* text;
        int result;
        unsigned char bytes[4];
    } cases[] = {
        {"192.168.0.1", 1, {192, 168, 0, 1}},
        {"0.0.0.0", 1, {0, 0, 0, 0}},
        {"255.255.255.255", 1, {255, 255, 255, 255}},
        {"010.001.000.9", 1, {10, 1, 0, 9}},
        {"0000000001.2.3.4", 1, {1, 2, 3, 4}},
        {"1.2.3", 0, {}},
        {"1.2.3.4.5", 0, {}},
        {"1.2.3.4.", 0, {}},
        {"256.1.1.1", 0, {}},
        {"1.1.1.2560", 0, {}},
        {"1..2.3", 0, {}},
        {".1.2.3", 0, {}},
        {"1.2.3.", 0, {}},
        {"", 0, {}},
        {"1.2.3.4 ", 0, {}},
        {" 1.2.3.4", 0, {}},
        {"1.2.3.-4", 0, {}},
        {"localhost", 0, {}},
        {"99999999999999999999.1.1.1", 0, {}},
    };
    for (const Case& c : cases) {
        // The 7s are a marker that no refused row begins with. For "1.2.3", a parser storing bytes
        // as it went would leave 1 in out[0].
        unsigned char out[4] = {7, 7, 7, 7};
        EXPECT_EQ(parseDottedQuad(AF_INET, c.text, out), c.result) << c.text;
        if (c.result) {
            EXPECT_EQ(memcmp(out, c.bytes, 4), 0) << c.text;
        } else {
            EXPECT_EQ(out[0], 7) << "output touched for " << c.text;
        }
    }
    unsigned char out[4];
    // The address is well formed, so the family alone causes the refusal.
    EXPECT_EQ(parseDottedQuad(AF_INET6, "1.2.3.4", out), 0);
    EXPECT_EQ(parseDottedQuad(AF_INET, nullptr, out), 0);
}
