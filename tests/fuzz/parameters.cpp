// Query decoding: every pair read writes back, fully %-encoded, as a query
// that reads as the same pairs; decoding never makes text longer; the
// reserved names go; expanding references stays within its bound.
//
// Input: a query; after a NUL, a text whose "$" references are expanded (up
// to a further NUL: the texts expanded are property values, which hold none).
#include <algorithm>

#include "agent/web/parameters.h"
#include "fuzz_check.h"

namespace {

// The expansion's bound on the text it makes.
const size_t kMaxExpandedLength = 64 * 1024;

std::string percentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
    }
    return encoded;
}

void checkSamePairs(const Parameters& a, const Parameters& b) {
    const std::vector<std::string> names = a.getParameterNames();
    FUZZ_CHECK(names == b.getParameterNames());
    for (const std::string& name : names) FUZZ_CHECK(a.getParameter(name) == b.getParameter(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzzText(data, size);
    const size_t nul = input.find('\0');
    const std::string query = input.substr(0, nul);

    Parameters params(query);
    const std::vector<std::string> names = params.getParameterNames();
    FUZZ_CHECK(std::is_sorted(names.begin(), names.end()));
    FUZZ_CHECK(std::adjacent_find(names.begin(), names.end()) == names.end());
    size_t decoded = 0;
    std::string written;
    for (const std::string& name : names) {
        const std::string value = params.getParameter(name);
        FUZZ_CHECK(params.hasParameter(name));
        decoded += name.size() + value.size();
        written += (written.empty() ? "" : "&") + percentEncoded(name) + "=" + percentEncoded(value);
    }
    FUZZ_CHECK(decoded <= query.size());
    checkSamePairs(params, Parameters(written));

    if (nul != std::string::npos) {
        const std::string text = input.substr(nul + 1, input.find('\0', nul + 1) - nul - 1);
        const std::string expanded = params.expand(text);
        FUZZ_CHECK(expanded.size() <= std::max(text.size(), kMaxExpandedLength));
        if (text.find('$') == std::string::npos) FUZZ_CHECK(expanded == text);
    }

    params.removeReservedNames();
    FUZZ_CHECK(!params.hasParameter("messages"));
    for (const std::string& name : params.getParameterNames()) FUZZ_CHECK(name.empty() || name[0] != '$');
    return 0;
}
