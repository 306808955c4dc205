/*
 * Fills a page template by scanning it once from left to right, copying a placeholder's value or a
 * single byte at each position. Values go in exactly as given, so text meant for a script string
 * has to pass through scriptStringEscape first.
 */
#include "agent/web/page_fill.h"

#include <stdio.h>

#include "agent/web/buffer.h"

void PageFill::set(const std::string& placeholder, const std::string& value) {
    // An empty name could match at a NUL byte in apply without moving it forward, and the scan
    // would never end.
    if (!placeholder.empty()) values.emplace(placeholder, value);
}

void PageFill::set(const std::string& placeholder, int value) { set(placeholder, std::to_string(value)); }

bool PageFill::has(const std::string& placeholder) const { return values.count(placeholder) != 0; }

std::string PageFill::apply(const std::string& page) const {
    std::string out;
    out.reserve(page.size() + page.size() / 2);
    size_t i = 0;
    while (i < page.size()) {
        const std::pair<const std::string, std::string>* best = nullptr;
        for (const auto& entry : values) {
            const std::string& name = entry.first;
            // With $stdout already found, only a longer name such as $stdoutHtml can still replace
            // it.
            if (name[0] != page[i] || (best && name.size() <= best->first.size())) continue;
            if (page.compare(i, name.size(), name) == 0) best = &entry;
        }
        if (best) {
            out += best->second;
            i += best->first.size();
        } else {
            out += page[i++];
        }
    }
    return out;
}

void PageFill::applyTo(Buffer& page) const {
    std::string filled = apply(page.toString());
    page.clear();
    page.append(filled);
    page.terminate();
}

std::string scriptStringEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that byte 0xE9 compares as 233 and is written as \xE9, not as a sign-extended
    // number.
    for (unsigned char c : text) {
        if (c == '"' || c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '&') {
            char code[8];
            snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
