/*
 * Parses and checks the numbers and host names given for a test. Both number checks use
 * leadingNumber and fieldValue, so the same text yields the same value in each; they differ in
 * limits and in how they report. checkFormNumber appends the form's messages to a shared string,
 * while checkProgramNumber returns one message, empty when the number is accepted. Both store a
 * value even when they object, so the message has to be looked at before the value is used.
 */
#include "agent/tests/form_values.h"

#include <ctype.h>

#include "agent/core/checks.h"
#include "agent/web/parameters.h"

namespace {

// Far above every limit, and small enough that a product with any unit
// multiplier still fits in 64 bits.
constexpr long long kSaturation = 1LL << 40;
// DNS limits, in characters: 253 for a written name without its trailing dot and 63 for one label.
constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

// The value the test would run with; 0 when the unit is unknown.
long long fieldValue(const CheckedNumber& field, const Parameters& params, const LeadingNumber& number,
                     bool& unknownUnit) {
    // Both checks deal with an empty optional field before they come here, so the -1 covers text
    // without digits, such as "abc"; in a required field that gives 0.
    long long value = field.optional && !number.hasDigits ? -1 : number.value;
    unknownUnit = false;
    if (!field.units) return value;
    long long multiplier = unitMultiplier(field.units, params.getParameter(field.unitsKey));
    unknownUnit = multiplier == 0;
    // An unknown unit makes the product 0, and only unknownUnit tells that from a typed 0. The
    // largest product with the "M Bytes" multiplier is 2^40 * 1000000, about 1.1e18, well below
    // the 64-bit limit of about 9.2e18.
    return value * multiplier;
}

}  // namespace

// Takes leading white space, one sign and the digits, and ignores what follows: " -12abc" gives
// -12.
LeadingNumber leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    LeadingNumber number{false, 0};
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number.hasDigits = true;
        // Once the value has reached kSaturation further digits are passed over, so it stays below
        // ten times that limit and cannot overflow before the clamp below.
        if (number.value < kSaturation) number.value = number.value * 10 + (text[i] - '0');
    }
    if (number.value > kSaturation) number.value = kSaturation;
    if (negative) number.value = -number.value;
    return number;
}

long long unitMultiplier(const UnitName* units, const std::string& text) {
    for (const UnitName* unit = units; unit->text; ++unit) {
        if (text == unit->text) return unit->multiplier;
    }
    // Zero can stand for an unknown unit only while no named row has a multiplier of 0.
    return 0;
}

void checkFormNumber(const CheckedNumber& field, const Parameters& params, std::string& messages, long long& value) {
    const std::string text = params.getParameter(field.key);
    if (field.optional && text.empty()) {
        value = -1;
        return;
    }
    // The check goes on after this message, so one field can add both this one and the range
    // message. An unknown unit takes the place of the range message, as the value means nothing
    // then.
    if (isNotInteger(text.c_str())) messages += field.notANumber;
    bool unknownUnit;
    value = fieldValue(field, params, leadingNumber(text), unknownUnit);
    if (unknownUnit) {
        messages += field.unknownUnit;
    } else if (outOfRange(value, field.min, field.max)) {
        messages += field.outOfRange;
    }
}

std::string checkProgramNumber(const CheckedNumber& field, const Parameters& params, long long& value) {
    const std::string text = params.getParameter(field.key);
    if (field.optional && text.empty()) {
        value = -1;
        return "";
    }
    const LeadingNumber number = leadingNumber(text);
    bool unknownUnit;
    value = fieldValue(field, params, number, unknownUnit);
    if (unknownUnit) return std::string(field.unitsKey) + " is not one of the unit texts of the form.";
    // Digits are required here, but text after them is not refused: "10x" counts as 10.
    if (number.hasDigits && !outOfRange(value, field.xmlMin, field.xmlMax)) return "";
    std::string what = field.units ? std::string(field.key) + " in " + field.unitsKey : field.key;
    return what + " must be a number from " + std::to_string(field.xmlMin) + " to " + std::to_string(field.xmlMax) +
           (*field.measure ? " " : "") + field.measure + ".";
}

bool isHostNameOrAddress(const std::string& text) {
    // One trailing dot marks a fully qualified name.
    std::string name = !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1) : text;
    if (name.empty() || name.size() > kMaxHostNameLength) return false;
    size_t labelStart = 0;
    // Runs one step past the end, so the last label is closed by the same code as one before a
    // dot. In "a.bc" the labels end at i = 1 and i = 4, with lengths 1 and 2.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            unsigned char c = static_cast<unsigned char>(name[i]);
            // A colon fails here, so an IPv6 address is refused. A dotted IPv4 address passes as
            // four labels, without a check of the range of its numbers.
            if (!isalnum(c) && c != '-' && c != '_') return false;
            continue;
        }
        size_t length = i - labelStart;
        // An empty label, as in "a..b", has to be refused before the next line, which reads the
        // label's first and last characters.
        if (length == 0 || length > kMaxLabelLength) return false;
        if (name[labelStart] == '-' || name[i - 1] == '-') return false;
        labelStart = i + 1;
    }
    return true;
}
