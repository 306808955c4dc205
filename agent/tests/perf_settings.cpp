#include "agent/tests/perf_settings.h"

#include <ctype.h>
#include <stdlib.h>

#include <limits>
#include <string>

#include "netlib/byte_count.h"

namespace {

// A count with its unit letter upper-cased, so k, m and g count in steps of 1024.
int64_t countIn1024Steps(const char* text) {
    std::string copy = text ? text : "";
    if (!copy.empty() && islower(static_cast<unsigned char>(copy.back()))) {
        copy.back() = static_cast<char>(toupper(static_cast<unsigned char>(copy.back())));
    }
    return parseByteCount(copy.c_str());
}

// Whole seconds of a number typed anywhere; out-of-range values are held at the ends.
int wholeSeconds(double value) {
    if (value != value) return 0;
    if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace

void PerfSettings::interpret(char letter, const char* text) {
    const char* value = text ? text : "";
    switch (letter) {
        case 'n':
            amount = countIn1024Steps(value);
            break;
        case 'i':
            interval = atof(value);
            if (!(interval >= 0.5)) interval = 0.5;
            break;
        case 't':
            timeLimit = wholeSeconds(atof(value));
            break;
        default:
            break;
    }
}
