// The If-Modified-Since date parser: a date it reads is an instant the C
// library agrees with, and that instant written in each form a client may
// send (the agent's own reply dates among them) reads back as it.
#include <time.h>

#include "agent/web/http_date.h"
#include "fuzz_check.h"
#include "netlib/timestamp.h"

namespace {

// 31 December 9999 23:59:60, the latest field values the parser takes.
const int64_t kLatest = 253402300800;

struct DateForm {
    const char* format;
    bool twoDigitYear;  // reads back only for 1970 to 2069
};
const DateForm kForms[] = {
    {"%a, %d %b %Y %H:%M:%S GMT", false},
    {"%A, %d-%b-%y %H:%M:%S GMT", true},
    {"%a %b %e %H:%M:%S GMT %Y", false},
    {"%H:%M:%S GMT %d-%B-%Y", false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A header value ends at a NUL.
    const std::string text = fuzzText(data, size);
    const int64_t seconds = parseHttpDate(text.c_str());
    if (seconds == -1) return 0;
    FUZZ_CHECK(seconds >= 0 && seconds <= kLatest);

    const time_t instant = static_cast<time_t>(seconds);
    tm fields{};
    FUZZ_CHECK(gmtime_r(&instant, &fields) != nullptr);
    FUZZ_CHECK(utcToSeconds(fields) == seconds);

    // 31 December 9999 23:59:60 is the first second of the year 10000, which
    // no form writes in the four digits the parser reads.
    if (fields.tm_year + 1900 > 9999) return 0;
    FUZZ_CHECK(parseHttpDate(httpTimeText(seconds).c_str()) == seconds);
    for (const DateForm& form : kForms) {
        if (form.twoDigitYear && fields.tm_year + 1900 >= 2070) continue;
        char written[100];
        FUZZ_CHECK(strftime(written, sizeof written, form.format, &fields) > 0);
        FUZZ_CHECK(parseHttpDate(written) == seconds);
    }
    return 0;
}
