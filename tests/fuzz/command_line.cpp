// A plug-in's command line: arguments written with joinCommandLine split back
// into exactly themselves, and the one-pass fill never looks into a value it
// inserted (the same line filled with stand-ins for the values gives the
// same pieces once the values are put back).
//
// Input: a command line, then NUL-separated placeholders, each a flag byte
// (1: literal, 2: from a request) and "name=value" (the name gets its "$").
#include <map>
#include <vector>

#include "agent/plugins/command_line.h"
#include "fuzz_check.h"

namespace {

struct Placeholder {
    std::string name;
    std::string value;
    bool literal;
    bool fromRequest;
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

void checkSplitsBack(const std::vector<std::string>& arguments) {
    FUZZ_CHECK(splitCommandLine(joinCommandLine(arguments)) == arguments);
}

// Stand-ins for the values: marks made of two bytes the input lacks, which
// no text here can form by accident; "" when it holds every byte.
std::string standInMark(const std::string& input) {
    bool present[256] = {};
    for (unsigned char c : input) present[c] = true;
    std::string mark;
    for (int c = 1; c < 256 && mark.size() < 2; ++c) {
        if (!present[c] && c != '$' && c != ' ' && c != '\t' && c != '"' && c != '\\') mark += static_cast<char>(c);
    }
    return mark.size() == 2 ? mark : "";
}

std::string replaceAllIn(std::string text, const std::string& find, const std::string& with) {
    for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + with.size())) {
        text.replace(at, find.size(), with);
    }
    return text;
}

void checkOnePass(const std::string& line, const std::vector<Placeholder>& placeholders, const std::string& mark,
                  const std::vector<TextPiece>& filled) {
    RunTextFill standIns;
    std::map<std::string, std::string> values;  // stand-in to value; the first value of a name counts
    for (size_t i = 0; i < placeholders.size(); ++i) {
        const Placeholder& p = placeholders[i];
        const std::string standIn = mark.substr(0, 1) + std::to_string(i) + mark.substr(1);
        standIns.set(p.name, standIn, p.literal, p.fromRequest);
        values.emplace(standIn, p.value);
    }
    // Put back, the values join the syntax around them as they did when filled.
    std::vector<TextPiece> restored;
    for (const TextPiece& piece : standIns.expand(line)) {
        std::string text = piece.text;
        for (const auto& [standIn, value] : values) text = replaceAllIn(text, standIn, value);
        if (piece.literal) {
            restored.push_back({text, true, piece.fromRequest, piece.parameter});
        } else if (!restored.empty() && !restored.back().literal) {
            restored.back().text += text;
        } else if (!text.empty()) {
            restored.push_back({text, false, false, ""});
        }
    }
    FUZZ_CHECK(restored.size() == filled.size());
    for (size_t i = 0; i < restored.size(); ++i) {
        FUZZ_CHECK(restored[i].text == filled[i].text);
        FUZZ_CHECK(restored[i].literal == filled[i].literal && restored[i].fromRequest == filled[i].fromRequest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzzText(data, size);
    std::vector<std::string> parts = splitAt(input, '\0');
    const std::string line = parts[0];
    checkSplitsBack(splitCommandLine(line));
    checkSplitsBack(std::vector<std::string>(parts.begin() + 1, parts.end()));

    RunTextFill fill;
    std::vector<Placeholder> placeholders;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty()) continue;
        const size_t equals = part.find('=', 1);
        if (equals == std::string::npos) continue;
        const Placeholder p{"$" + part.substr(1, equals - 1), part.substr(equals + 1), (part[0] & 1) != 0,
                            (part[0] & 2) != 0};
        fill.set(p.name, p.value, p.literal, p.fromRequest);
        placeholders.push_back(p);
    }
    const std::vector<TextPiece> pieces = fill.expand(line);
    std::string joined;
    for (const TextPiece& piece : pieces) joined += piece.text;
    FUZZ_CHECK(fill.apply(line) == joined);

    bool programFromRequest = false;
    const std::vector<std::string> arguments = splitCommandLine(pieces, &programFromRequest);
    checkSplitsBack(arguments);
    const std::string mark = standInMark(input);
    if (!mark.empty()) checkOnePass(line, placeholders, mark, pieces);
    return 0;
}
