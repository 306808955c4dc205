// The plug-in property reader: names and values are what a line can hold,
// each bad line is reported once with its number, a page tag of a name gets
// the name's first value, and properties written back as "name=value" lines
// read back the same.
#include <set>
#include <sstream>

#include "agent/core/page_fill.h"
#include "agent/plugins/property_file.h"
#include "fuzz_check.h"

namespace {

const char* const kFileName = "fuzzed.conf";
const size_t kMaxPiece = 999;  // characters of a line taken at a time, line end included

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void checkName(const std::string& name) {
    FUZZ_CHECK(!name.empty() && !isBlank(name[0]) && name[0] != '#' && name[0] != '!');
    for (size_t i = 1; i < name.size(); ++i) {
        FUZZ_CHECK(!isBlank(name[i]) && name[i] != ':' && name[i] != '=' && name[i] != '\0');
    }
}

// Each error line names the file and a line number, in increasing order.
void checkErrors(const std::string& errors) {
    std::istringstream lines(errors);
    std::string line;
    long previous = 0;
    const std::string start = std::string("Error in file ") + kFileName + ", at line ";
    while (std::getline(lines, line)) {
        FUZZ_CHECK(line.compare(0, start.size(), start) == 0);
        const long number = strtol(line.c_str() + start.size(), nullptr, 10);
        FUZZ_CHECK(number > previous);
        previous = number;
        FUZZ_CHECK(line.find(".  Missing the '=' or the ':' after the property name") != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PropertyFile file;
    file.loadText(kFileName, fuzzText(data, size));
    checkErrors(file.getErrors());

    PageFill fill;
    file.substituteProperties(fill);
    std::string rewritten;
    std::set<std::string> seen;
    for (const std::string& name : file.getNames()) {
        checkName(name);
        const std::string value = file.getProperty(name);
        FUZZ_CHECK(value.find_first_of(std::string("\n\0", 2)) == std::string::npos);
        // A page fills only names made of name characters.
        if (isPlaceholderName("$" + name)) FUZZ_CHECK(fill.apply("$" + name) == value);
        // A line end after a CR, or a line longer than a piece, reads differently.
        if (!seen.insert(name).second || (!value.empty() && value.back() == '\r') ||
            name.size() + value.size() + 2 > kMaxPiece) {
            continue;
        }
        rewritten += name + "=" + value + "\n";
    }

    PropertyFile reread;
    reread.loadText(kFileName, rewritten);
    FUZZ_CHECK(reread.getErrors().empty());
    for (const std::string& name : reread.getNames()) FUZZ_CHECK(reread.getProperty(name) == file.getProperty(name));
    return 0;
}
