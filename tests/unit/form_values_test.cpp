/*
 * Checks the number and host name helpers behind the web forms with tables of inputs and expected
 * results. Query texts are parsed into Parameters and then judged against a CheckedNumber, which
 * holds a narrow range for the form and a wider one for requests sent by programs. The form check
 * collects message texts and the program check returns one refusal sentence, so the same two field
 * descriptions serve both tests.
 */
#include "agent/tests/form_values.h"

#include <gtest/gtest.h>

#include "agent/tests/streaming_command.h"
#include "agent/web/parameters.h"

namespace {

TEST(FormValues, LeadingNumberReadsDigitsAfterBlanksAndSign) {
    // A sign counts only directly before a digit, so "- 4" has no number. Values stop at 1LL <<
    // 40: 99999999999 is below that and stays exact, while the 24-digit text gives the cap instead
    // of overflowing.
    struct Case {
        const char* text;
        bool hasDigits;
        long long value;
    } cases[] = {
        {"42", true, 42},      {"  \t7 seconds", true, 7}, {"-3", true, -3}, {"+5x", true, 5},
        {"", false, 0},        {"abc", false, 0},           {"- 4", false, 0}, {"99999999999", true, 99999999999},
        {"999999999999999999999999", true, 1LL << 40},
    };
    for (const Case& c : cases) {
        LeadingNumber number = leadingNumber(c.text);
        EXPECT_EQ(number.hasDigits, c.hasDigits) << c.text;
        EXPECT_EQ(number.value, c.value) << c.text;
    }
}

TEST(FormValues, AcceptsHostNamesAndDottedAddressesOnly) {
    for (const char* good : {"127.0.0.1", "lab7", "lab7.example.com", "lab7.example.com.", "my_host", "a-b.c"}) {
        EXPECT_TRUE(isHostNameOrAddress(good)) << good;
    }
    // One trailing dot is fine, but an empty label is not, and a hyphen may not start or end a
    // label. A port is refused along with the colon.
    for (const char* bad : {"", ".", "a..b", ".lab", "-lab", "lab-", "a b", "<b>", "lab\"7", "lab%0a", "a/b",
                            "host:4044"}) {
        EXPECT_FALSE(isHostNameOrAddress(bad)) << bad;
    }
    // A label may have 63 characters; the 64th makes the name invalid.
    EXPECT_TRUE(isHostNameOrAddress(std::string(63, 'a') + ".b"));
    EXPECT_FALSE(isHostNameOrAddress(std::string(64, 'a') + ".b"));
    EXPECT_FALSE(isHostNameOrAddress(std::string(254, 'a')));
}

// The row with the null name ends the table.
const UnitName kUnits[] = {{"K Bits", 125}, {"M Bytes", 1000000}, {nullptr, 0}};
// The form takes 1 to 1000000000 and programs 1 to 2147483647, both measured after multiplying by
// the unit: size=1001 with M Bytes is 1001000000, too much for the form only.
const CheckedNumber kSize = {"size", 1, 1000000000, "[number]", "[range]", 1, 2147483647, "bytes",
                             "units", kUnits, "[unit]"};
const CheckedNumber kCode = {"code", 0, 63, "[number]", "[range]", -1, 63, "", nullptr, nullptr, nullptr, true};

TEST(FormValues, FormChecksGiveTheirMessagesInOrder) {
    struct Case {
        const CheckedNumber* field;
        const char* query;
        const char* messages;
        long long value;
    } cases[] = {
        {&kSize, "size=1&units=M+Bytes", "", 1000000},
        {&kSize, "size=abc&units=M+Bytes", "[number][range]", 0},
        {&kSize, "size=1000&units=M+Bytes", "", 1000000000},
        {&kSize, "size=1001&units=M+Bytes", "[range]", 1001000000},
        {&kSize, "size=4295&units=M+Bytes", "[range]", 4295000000},
        {&kSize, "size=8&units=K+bits", "[unit]", 0},
        {&kSize, "size=x", "[number][unit]", 0},
        {&kCode, "", "", -1},
        {&kCode, "code=", "", -1},
        {&kCode, "code=x", "[number][range]", -1},
        {&kCode, "code=64", "[range]", 64},
        {&kCode, "code=-1", "[number][range]", -1},
        {&kCode, "code=%2046%20", "", 46},
    };
    for (const Case& c : cases) {
        Parameters params(c.query);
        std::string messages;
        // No row expects 12345, so a path that forgets to set the value fails.
        long long value = 12345;
        checkFormNumber(*c.field, params, messages, value);
        EXPECT_EQ(messages, c.messages) << c.query;
        EXPECT_EQ(value, c.value) << c.query;
    }
}

TEST(FormValues, ProgramChecksAcceptWhatTheFormAcceptsAndWhatTheTestCanRun) {
    struct Case {
        const CheckedNumber* field;
        const char* query;
        const char* refusal;
    } cases[] = {
        {&kSize, "size=1&units=K+Bits", ""},
        {&kSize, "size=2147&units=M+Bytes", ""},
        {&kSize, "size=2148&units=M+Bytes", "size in units must be a number from 1 to 2147483647 bytes."},
        {&kSize, "size=0&units=K+Bits", "size in units must be a number from 1 to 2147483647 bytes."},
        {&kSize, "size=1", "units is not one of the unit texts of the form."},
        {&kCode, "", ""},
        {&kCode, "code=-1", ""},
        {&kCode, "code=63", ""},
        {&kCode, "code=x", "code must be a number from -1 to 63."},
        {&kCode, "code=-2", "code must be a number from -1 to 63."},
    };
    for (const Case& c : cases) {
        Parameters params(c.query);
        long long value = 0;
        // An empty refusal means accepted. 2147 M Bytes is 2147000000 and fits under 2147483647;
        // 2148 does not.
        EXPECT_EQ(checkProgramNumber(*c.field, params, value), c.refusal) << c.query;
    }
}

TEST(FormValues, StreamIntervalIsTheSendersIntervalWithTwoDecimals) {
    // First argument divided by the second, times 1000: 172 / 8600 * 1000 = 20.00.
    EXPECT_EQ(streamIntervalText(172, 8600), "20.00");
    EXPECT_EQ(streamIntervalText(1000, 250000), "4.00");
    EXPECT_EQ(streamIntervalText(1500, 1000), "1500.00");
    // Below a millisecond, and between whole ones: what the sender keeps to.
    EXPECT_EQ(streamIntervalText(1000, 1250000), "0.80");
    EXPECT_EQ(streamIntervalText(100, 1250000), "0.08");
    EXPECT_EQ(streamIntervalText(1000, 300000), "3.33");
}

}  // namespace
