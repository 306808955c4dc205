#include "agent/plugins/property_file.h"


#include "agent/core/page_fill.h"
#include "platform/files.h"

namespace {

// Lines are taken in pieces of at most this many characters, line end included.
constexpr size_t kMaxPiece = 999;

// The C locale's white space; a byte above 127 is never one.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void PropertyFile::load(const std::string& path) {
    fileName = path;
    errors.clear();
    if (path.empty()) {
        errors = "No property file provided\n";
        return;
    }
    std::string bytes;
    if (!readWholeFile(path, bytes)) {
        errors = "Could not open property file " + path + "\n";
        return;
    }
    loadText(path, bytes);
}

void PropertyFile::loadText(const std::string& path, const std::string& bytes) {
    fileName = path;
    // Read as text: a carriage return before a line end is dropped.
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
        text += c;
    }
    int lineNumber = 0;
    for (size_t pos = 0; pos < text.size();) {
        // A line is taken with its line end, in pieces of at most kMaxPiece characters.
        size_t lineEnd = text.find('\n', pos);
        size_t take = (lineEnd == std::string::npos ? text.size() : lineEnd + 1) - pos;
        if (take > kMaxPiece) take = kMaxPiece;
        std::string piece = text.substr(pos, take);
        pos += take;
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        parseLine(++lineNumber, piece);
    }
}

void PropertyFile::parseLine(int lineNumber, const std::string& piece) {
    const std::string line = piece.substr(0, piece.find('\0'));
    size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    if (start == line.size() || line[start] == '#' || line[start] == '!') return;
    // The first character belongs to the name, whatever it is.
    size_t separator = start + 1;
    while (separator < line.size() && !isBlank(line[separator]) && line[separator] != ':' && line[separator] != '=') {
        ++separator;
    }
    if (separator == line.size()) {
        addError(lineNumber, "Missing the '=' or the ':' after the property name");
        return;
    }
    std::string name = line.substr(start, separator - start);
    properties.emplace(name, line.substr(separator + 1));
    names.push_back(std::move(name));
}

std::string PropertyFile::getProperty(const std::string& name) const {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
}

std::string PropertyFile::getProperty(const std::string& section, const std::string& name) const {
    return getProperty(section + "." + name);
}

void PropertyFile::addError(int lineNumber, const std::string& text) {
    errors += "Error in file " + fileName + ", at line " + std::to_string(lineNumber) + ".  " + text + "\n";
}

void PropertyFile::substituteProperties(PageFill& fill) const {
    for (const std::string& name : names) {
        if (name.find('.') == std::string::npos) fill.set("$" + name, getProperty(name));
    }
}
