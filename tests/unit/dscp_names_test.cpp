/*
 * Tests the wording for a DSCP value: a name for code points in the table, a numbered phrase for
 * the others from 0 to 63, and an out-of-range phrase beyond. The explanation wraps that
 * description in an HTML sentence.
 */
#include "agent/tests/dscp_names.h"

#include <gtest/gtest.h>

namespace {

const char* const kSentence =
    "<br>Attempting to use a DSCP (DiffServ code point) that network devices may (if they have been set properly) "
    "use to classify and adjustthe quality of service given to this test.  DSCP is ";

// The limits are tested from both sides: 63 is the largest six-bit value and 64 the first refused.
TEST(Dscp, DescribesNamedNonStandardAndIllegalCodePoints) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "Best effort (Routine traffic.)"},
        {46, "EF (Expedited Forwarding, use for voice and video.)"},
        {20, "AF22 ((Assured Forwarding Priority 2, medium drop probability.)"},
        {56, "Priority 7 (Network control.)"},
        {1, "Non-standard diffserv code point (DSCP): 1"},
        {63, "Non-standard diffserv code point (DSCP): 63"},
        {64, "Illegal code point is out of range (64)"},
        {-2, "Illegal code point is out of range (-2)"},
        {-1, "Illegal code point is out of range (-1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(describeDscp(c.code), c.text) << c.code;
}

TEST(Dscp, TableHoldsTwentyOneDistinctCodePoints) {
    int rows = 0;
    // A row with a null text ends the table. Each row is compared with those before it, which
    // covers every pair once.
    for (const DscpName* row = dscpNames; row->text; ++row, ++rows) {
        for (const DscpName* other = dscpNames; other != row; ++other) EXPECT_NE(other->code, row->code);
    }
    EXPECT_EQ(rows, 21);
}

TEST(Dscp, ExplanationNamesTheCodePointOrSaysNothing) {
    // The "no DSCP" value gives an empty text, while 99 still gets the full sentence.
    EXPECT_EQ(dscpExplanation(kNoDscp), "");
    EXPECT_EQ(dscpExplanation(0), std::string(kSentence) + "0.  <b>Best effort (Routine traffic.)</b>");
    EXPECT_EQ(dscpExplanation(99), std::string(kSentence) + "99.  <b>Illegal code point is out of range (99)</b>");
}

}  // namespace
