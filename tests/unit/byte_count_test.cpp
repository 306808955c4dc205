/*
 * Checks the two directions between byte counts and short texts such as "1.5k" or "8.00 Mbit", and
 * the filler text for test data. In both directions the case of the unit letter decides the step:
 * 1024 for capitals, 1000 for small letters.
 */
#include "netlib/byte_count.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

// Fractions are cut towards zero after the unit is applied, so "1.5k" is 1500 but "2.9" is 2.
// Results beyond 64 bits stop at the nearest end, and text without a number, "nan" or null gives
// 0.
TEST(ByteCount, Parse) {
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"1M", 1048576},
        {"1.5k", 1500},
        {"2G", 2147483648LL},
        {"1K", 1024},
        {"3g", 3000000000LL},
        {"4m", 4000000},
        {"10 M", 10},  // the unit must follow the number at once
        {"7", 7},
        {"2.9", 2},
        {"-2.9", -2},
        {"5x", 5},
        {"", 0},
        {"abc", 0},
        {"M", 0},
        {"nan", 0},
        {"nanM", 0},
        {"1e30", INT64_MAX},
        {"inf", INT64_MAX},
        {"9e18G", INT64_MAX},
        {"9223372036854775807", INT64_MAX},  // rounds up to 2^63 as a double
        {"-1e30", INT64_MIN},
        {"-inf", INT64_MIN},
        {"-9e18G", INT64_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(parseByteCount(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(parseByteCount(nullptr), 0);
}

// Small format letters also turn bytes into bits: 125 bytes are 1000 bits, "1.00 Kbit". Decimals
// shrink as the number grows, judged after rounding, so 9.996 prints as "10.0" and not "10.00".
TEST(ByteCount, Format) {
    struct Case {
        double bytes;
        char format;
        const char* expected;
    } cases[] = {
        {1536, 'A', "1.50 KByte"},
        {1000000, 'a', "8.00 Mbit"},
        {100, 'A', " 100 Byte"},
        {2048.0 * 1024 * 1024 * 1024, 'A', "2048 GByte"},  // no unit above G
        {512, 'K', "0.50 KByte"},
        {9.996, 'B', "10.0 Byte"},
        {99.96, 'B', " 100 Byte"},
        {0, 'A', "0.00 Byte"},
        {1023, 'A', "1023 Byte"},
        {1024, 'A', "1.00 KByte"},
        {125, 'a', "1.00 Kbit"},  // bits step by 1000
        {1048576, 'M', "1.00 MByte"},
        {1e9 / 8, 'g', "1.00 Gbit"},
        {1, 'b', "8.00 bit"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        formatByteCount(buffer, sizeof buffer, c.bytes, c.format);
        EXPECT_STREQ(buffer, c.expected) << c.bytes << " " << c.format;
    }
}

TEST(ByteCount, FormatStaysInsideTheBuffer) {
    char buffer[8] = "xxxxxxx";
    // Five bytes hold four characters and the NUL, so the unit is cut off. A size of 0 writes
    // nothing, not even the NUL.
    formatByteCount(buffer, 5, 1536, 'A');
    EXPECT_STREQ(buffer, "1.50");
    EXPECT_EQ(buffer[6], 'x');

    char untouched[4] = "abc";
    formatByteCount(untouched, 0, 1536, 'A');
    EXPECT_STREQ(untouched, "abc");
}

TEST(ByteCount, FillPatternRepeatsItsText) {
    char first[77];
    fillPattern(first, 77);
    for (char c : first) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);

    char buffer[81];
    buffer[80] = '#';
    // The text repeats every 77 bytes, so bytes 77 to 79 equal the first three, and the mark
    // behind them must survive.
    fillPattern(buffer, 80);
    EXPECT_EQ(std::string(buffer, 77), std::string(first, 77));
    EXPECT_EQ(std::string(buffer + 77, 3), std::string(first, 3));
    EXPECT_EQ(buffer[80], '#');

    char none[2] = {'#', '#'};
    fillPattern(none, 0);
    fillPattern(none, -5);
    EXPECT_EQ(none[0], '#');
}
