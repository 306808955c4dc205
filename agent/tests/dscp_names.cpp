/*
 * Turns a DiffServ code point into words by a linear search of one table. dscpExplanation adds the
 * HTML sentence around the text from describeDscp and handles kNoDscp itself, because describeDscp
 * would call -1 out of range.
 */
#include "agent/tests/dscp_names.h"

// The codes are six-bit DSCP values, not the whole traffic class byte. A class selector is 8 times
// its priority, and AFxy is 8x + 2y: AF31 is 24 + 2 = 26. The closing row has code 0 like the
// first one, so a search must stop at the null text and not at the code.
const DscpName dscpNames[] = {
    {0, "Best effort (Routine traffic.)"},
    {8, "Priority 1 (Priority traffic.)"},
    {16, "Priority 2 (Immediate traffic.)"},
    {24, "Priority 3 (Flash traffic.)"},
    {32, "Priority 4 (Flash override traffic.)"},
    {40, "Priority 5 (Critical traffic.)"},
    {48, "Priority 6 (Internetwork control.)"},
    {56, "Priority 7 (Network control.)"},
    {10, "AF11 (Assured Forwarding Priority 1, low drop probability.)"},
    {12, "AF12 (Assured Forwarding Priority 1, medium drop probability.)"},
    {14, "AF13 (Assured Forwarding Priority 1, high drop probability.)"},
    {18, "AF21 (Assured Forwarding Priority 2, low drop probability.)"},
    {20, "AF22 ((Assured Forwarding Priority 2, medium drop probability.)"},
    {22, "AF23 (Assured Forwarding Priority 2, high drop probability.)"},
    {26, "AF31 (Assured Forwarding Priority 3, low drop probability.)"},
    {28, "AF32 ((Assured Forwarding Priority 3, medium drop probability.)"},
    {30, "AF33 (Assured Forwarding Priority 3, high drop probability.)"},
    {34, "AF41 (Assured Forwarding Priority 4, low drop probability.)"},
    {36, "AF42 (Assured Forwarding Priority 4, medium drop probability.)"},
    {38, "AF43 (Assured Forwarding Priority 4, high drop probability.)"},
    {46, "EF (Expedited Forwarding, use for voice and video.)"},
    {0, nullptr},
};

std::string describeDscp(int code) {
    // Six bits hold 0 to 63. A code inside that range but without a row, such as 1, falls through
    // to the last return.
    if (code < 0 || code > 63) return "Illegal code point is out of range (" + std::to_string(code) + ")";
    for (const DscpName* row = dscpNames; row->text; ++row) {
        if (row->code == code) return row->text;
    }
    return "Non-standard diffserv code point (DSCP): " + std::to_string(code);
}

std::string dscpExplanation(int dscp) {
    if (dscp == kNoDscp) return "";
    return "<br>Attempting to use a DSCP (DiffServ code point) that network devices may (if they have been set "
           "properly) use to classify and adjustthe quality of service given to this test.  DSCP is " +
           std::to_string(dscp) + ".  <b>" + describeDscp(dscp) + "</b>";
}
