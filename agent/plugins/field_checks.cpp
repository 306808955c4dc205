#include "agent/plugins/field_checks.h"

#include <stdlib.h>

#include <climits>

namespace {

// The two number kinds differ only in these words and tests.
struct NumberKind {
    bool (*isNumber)(const std::string&);
    double (*convert)(const std::string&);
    const char* valueNotANumber;
    const char* boundNotANumber;
};

double integerValue(const std::string& text) { return toInteger(text); }

const NumberKind kInteger{isAllDigits, integerValue, "is not a valid integer number.",
                          "is not a valid integer number."};
const NumberKind kFloat{isFloatNumber, toFloat,
                        "is not a valid float number. Try something in the form of 99 or 99. or 99.99 etc.",
                        "is not a valid floating point number."};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string checkNumber(const NumberKind& kind, const std::string& name, const std::string& value,
                        const std::string& min, const std::string& max) {
    std::string messages;
    const std::string field = " for field " + quoted(name) + " ";
    if (!kind.isNumber(value)) messages += "The value " + quoted(value) + field + kind.valueNotANumber + "\n";
    const double n = kind.convert(value);
    if (!min.empty()) {
        if (!kind.isNumber(min)) {
            messages += "The min value " + quoted(min) + field + kind.boundNotANumber + "\n";
        } else if (n < kind.convert(min)) {
            messages += "The default value " + quoted(value) + field + "is lower than the min value.\n";
        }
    }
    if (!max.empty()) {
        if (!kind.isNumber(max)) {
            messages += "The max value " + quoted(max) + field + kind.boundNotANumber + "\n";
        } else if (n > kind.convert(max)) {
            messages += "The default value " + quoted(value) + field + "is greater than the max value.\n";
        }
    }
    return messages;
}

}  // namespace

std::string checkIntegerField(const std::string& fieldName, const std::string& value, const std::string& min,
                              const std::string& max) {
    return checkNumber(kInteger, fieldName, value, min, max);
}

std::string checkFloatField(const std::string& fieldName, const std::string& value, const std::string& min,
                            const std::string& max) {
    return checkNumber(kFloat, fieldName, value, min, max);
}

std::string checkBooleanField(const std::string& fieldName, const std::string& value) {
    const std::string word = toLowerCase(value);
    if (word == "true" || word == "on" || word == "false" || word == "off") return "";
    return "Field " + fieldName + " should be one of \"true\", \"on\", \"false\", or \"off\"\n";
}

bool isAllDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool isFloatNumber(const std::string& text) {
    bool point = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0 && (c == '-' || c == '+')) continue;
        if (c == '.' && !point) {
            point = true;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string toLowerCase(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

int toInteger(const std::string& text) {
    const long long value = strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double toFloat(const std::string& text) { return strtod(text.c_str(), nullptr); }
