#pragma once
// Names of the DiffServ code points a test may ask for, and the sentence that
// tells the user which one the test carries.
#include <string>

// A requested code point is a signed number; -1 means none was asked for.
constexpr int kNoDscp = -1;

struct DscpName {
    int code;
    const char* text;
};

// The class selectors, the Assured Forwarding classes and Expedited
// Forwarding, in search order; ended by a row whose text is null.
extern const DscpName dscpNames[];

std::string describeDscp(int code);
// HTML for a test's explanation; empty for kNoDscp.
std::string dscpExplanation(int dscp);
