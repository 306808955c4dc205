#include "agent/web/parameters.h"

#include "agent/core/page_fill.h"
#include "agent/web/html_entities.h"

namespace {

constexpr int kMaxExpandPasses = 1000;
// Expansion stops before the text outgrows this; a value that refers to itself
// would otherwise double the text with every pass.
constexpr size_t kMaxExpandedLength = 64 * 1024;
// Each pass looks at the text once for every name: many names and a value
// that refers to itself would otherwise cost seconds for one short query.
constexpr size_t kMaxExpandWork = 16 * 1024 * 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Non-overlapping occurrences, counted as replaceAll would meet them.
size_t countOccurrences(const std::string& text, const std::string& find) {
    size_t count = 0;
    for (size_t hit = text.find(find); hit != std::string::npos; hit = text.find(find, hit + find.size())) ++count;
    return count;
}

}  // namespace

Parameters::Parameters(const std::string& query) { parse(query); }

void Parameters::parse(const std::string& query) {
    size_t pos = 0;
    while (pos < query.size()) {
        size_t equals = query.find('=', pos);
        if (equals == std::string::npos) return;
        size_t valueEnd = query.find('&', equals + 1);
        if (valueEnd == std::string::npos) valueEnd = query.size();
        std::string name;
        std::string value;
        urlDecode(query.substr(pos, equals - pos), name);
        urlDecode(query.substr(equals + 1, valueEnd - equals - 1), value);
        values.emplace(std::move(name), std::move(value));
        pos = valueEnd + 1;
    }
}

void Parameters::urlDecode(const std::string& in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 2 >= in.size()) {
            out += '?';
            return;
        } else {
            int high = hexValue(in[i + 1]);
            int low = hexValue(in[i + 2]);
            if (high < 0) {
                out += '?';
            } else {
                out += static_cast<char>(low < 0 ? high : high * 16 + low);
            }
            i += 2;
        }
    }
}

bool Parameters::hasParameter(const std::string& name) const { return values.count(name) != 0; }

std::string Parameters::getParameter(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

std::string Parameters::getParameter(const char* name) const {
    return name == nullptr ? std::string() : getParameter(std::string(name));
}

std::vector<std::string> Parameters::getParameterNames() const {
    std::vector<std::string> names;
    names.reserve(values.size());
    for (const auto& pair : values) names.push_back(pair.first);
    return names;
}

void Parameters::removeParameter(const std::string& name) { values.erase(name); }

void Parameters::setParameter(const std::string& name, const std::string& value) { values[name] = value; }

void Parameters::addDollarNames() {
    std::map<std::string, std::string> dollars;
    for (const auto& pair : values) dollars["$" + pair.first] = pair.second;
    for (auto& pair : dollars) values[pair.first] = std::move(pair.second);
}

void Parameters::setParameters(const Parameters& other) {
    for (const auto& pair : other.values) values[pair.first] = pair.second;
}

void Parameters::removeReservedNames() {
    values.erase("messages");
    // Names beginning with "$" sit together in byte order.
    for (auto it = values.lower_bound("$"); it != values.end() && it->first[0] == '$';) it = values.erase(it);
}

std::string Parameters::expand(const std::string& text) const {
    std::string result = text;
    size_t work = 0;  // bytes of text looked at
    for (int pass = 0; pass < kMaxExpandPasses; ++pass) {
        const std::string before = result;
        for (const auto& pair : values) {
            // replaceAll reads its find text up to the first NUL, so a name
            // holding one ("%00") would stand for a shorter name, or for every "$".
            if (pair.first.find('\0') != std::string::npos) continue;
            const std::string reference = "$" + pair.first;
            work += result.size() + reference.size();
            if (work > kMaxExpandWork) return before;
            // Judge the growth before building it, so a runaway value never
            // gets to allocate the oversized text.
            size_t hits = countOccurrences(result, reference);
            if (hits != 0 && result.size() + hits * pair.second.size() > kMaxExpandedLength + hits * reference.size()) {
                return before;
            }
            result = replaceAll(result, reference.c_str(), pair.second.c_str());
        }
        if (result == before) break;
    }
    return result;
}

void Parameters::fillDollarValues(PageFill& fill) const {
    for (const auto& [name, value] : values) {
        if (name.size() >= 2 && name[0] == '$') fill.set(name, htmlEscape(value));
    }
}
