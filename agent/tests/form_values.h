#pragma once
// Values typed into the test forms, or put into a URL by a program: numbers
// (some counted in units chosen from a list) and the remote computer's name.
//
// A form value is checked twice over: the form's own range, with a sentence
// for the page, and, for programs that skip the form (the XML path), the wider
// range the test itself can run with, refused with one plain sentence.
#include <string>

class Parameters;

// One entry of a unit list: the list's text and bytes per unit. A table ends
// with a row whose text is null.
struct UnitName {
    const char* text;
    long long multiplier;
};

struct CheckedNumber {
    const char* key;
    long long min, max;      // what the form accepts
    const char* notANumber;  // messages for the form page
    const char* outOfRange;
    long long xmlMin, xmlMax;  // what the test can run with
    const char* measure;       // names the figure in the XML refusal ("seconds")
    // A value counted in units: key x the unit named by unitsKey.
    const char* unitsKey = nullptr;
    const UnitName* units = nullptr;
    const char* unknownUnit = nullptr;
    // May be left empty, meaning "none" (-1); a text without digits also means -1.
    bool optional = false;
};

struct LeadingNumber {
    bool hasDigits;
    long long value;  // 0 without digits; saturated far beyond any 32-bit value
};
// The leading decimal digits after optional blanks and an optional sign; the rest is ignored.
LeadingNumber leadingNumber(const std::string& text);

// The multiplier of a unit text (compared exactly), or 0 when the table lacks it.
long long unitMultiplier(const UnitName* units, const std::string& text);

// The form's checks: appends the failing checks' messages in order; value is
// what the test would run with.
void checkFormNumber(const CheckedNumber& field, const Parameters& params, std::string& messages, long long& value);
// The XML path's check: "" when the test can run with the value, else the refusal.
std::string checkProgramNumber(const CheckedNumber& field, const Parameters& params, long long& value);

// A host name (letters, digits, "-", "_", dot-separated labels) or a dotted IPv4 address.
bool isHostNameOrAddress(const std::string& text);
