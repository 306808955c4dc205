#include "agent/core/page_fill.h"

#include <string.h>

#include <utility>

// Room for a results page's placeholders, so that filling one allocates little.
PageFill::PageFill() {
    entries.reserve(48);
    listHead.fill(-1);
    listTail.fill(-1);
}

void PageFill::set(const std::string& placeholder, std::string value) {
    if (placeholder.empty()) return;
    const unsigned char first = static_cast<unsigned char>(placeholder[0]);
    const bool single = placeholder.size() == 1;
    const size_t list = listOf(first, single ? 0 : static_cast<unsigned char>(placeholder[1]));
    const int added = static_cast<int>(entries.size());
    entries.push_back({placeholder, std::move(value), -1});
    if (listTail[list] >= 0) {
        entries[static_cast<size_t>(listTail[list])].next = added;
    } else {
        listHead[list] = added;
    }
    listTail[list] = added;
    startFlags[first] |= single ? kBegins | kIsOne : kBegins;
}

void PageFill::set(const std::string& placeholder, int value) { set(placeholder, std::to_string(value)); }

bool PageFill::has(const std::string& placeholder) const {
    for (const Entry& entry : entries) {
        if (entry.placeholder == placeholder) return true;
    }
    return false;
}

// Strictly longer only: of two equal placeholders the first set stays.
void PageFill::longestAt(int list, std::string_view rest, const Entry*& match) const {
    for (int e = list; e >= 0; e = entries[static_cast<size_t>(e)].next) {
        const Entry& entry = entries[static_cast<size_t>(e)];
        const size_t length = entry.placeholder.size();
        if (length > rest.size() || (match && length <= match->placeholder.size())) continue;
        if (memcmp(entry.placeholder.data(), rest.data(), length) == 0) match = &entry;
    }
}

std::string PageFill::apply(std::string_view page) const {
    std::string out;
    out.reserve(page.size() + page.size() / 2);
    size_t copied = 0;  // page[copied, i) is still to be copied
    size_t i = 0;
    while (i < page.size()) {
        const unsigned char first = static_cast<unsigned char>(page[i]);
        const unsigned char flags = startFlags[first];
        if (!flags) {
            ++i;
            continue;
        }
        const std::string_view rest = page.substr(i);
        const Entry* match = nullptr;
        if (rest.size() > 1) longestAt(listHead[listOf(first, static_cast<unsigned char>(rest[1]))], rest, match);
        if (!match && (flags & kIsOne)) longestAt(listHead[listOf(first, 0)], rest, match);
        if (!match) {
            ++i;
            continue;
        }
        out.append(page.substr(copied, i - copied));
        out += match->value;
        i = copied = i + match->placeholder.size();
    }
    out.append(page.substr(copied));
    return out;
}
