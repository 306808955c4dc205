/*
 * Fills page templates by looking placeholders up in a character tree. The set calls build the
 * tree and store the values; apply then scans the page once, asks match at each character that can
 * begin a placeholder, and copies the text between matches unchanged. Nodes refer to each other by
 * index, because the vector may move them as it grows.
 */
#include "agent/core/page_fill.h"

#include <ctype.h>

#include <utility>

// The cast is needed because isalnum is undefined for negative char values, which bytes above 127
// can be.
bool isNameCharacter(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

size_t placeholderNameEnd(std::string_view text, size_t dollar) {
    // For "$port<" with dollar at 0 the result is 5, the index of "<".
    size_t end = dollar + 1;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    return end;
}

bool isPlaceholderName(std::string_view placeholder) {
    return placeholder.size() >= 2 && placeholder[0] == '$' && placeholderNameEnd(placeholder, 0) == placeholder.size();
}

// Room for a results page's placeholders, so that filling one allocates little.
PageFill::PageFill() {
    nodes.reserve(512);
    values.reserve(64);
}

int PageFill::childOf(int node, unsigned char c) const {
    for (int child = nodes[static_cast<size_t>(node)].firstChild; child >= 0;
         child = nodes[static_cast<size_t>(child)].nextSibling) {
        if (nodes[static_cast<size_t>(child)].c == c) return child;
    }
    return -1;
}

int PageFill::addChild(int node, unsigned char c) {
    int child = childOf(node, c);
    if (child >= 0) return child;
    child = static_cast<int>(nodes.size());
    // Read before the vector grows. The new node goes to the front of the list, so the order of
    // siblings is not the order of adding.
    const int sibling = nodes[static_cast<size_t>(node)].firstChild;
    // Written in place: a node built aside and copied in costs a stalled load.
    Node& added = nodes.emplace_back();
    added.c = c;
    added.nextSibling = sibling;
    nodes[static_cast<size_t>(node)].firstChild = child;
    return child;
}

void PageFill::set(const std::string& placeholder, std::string value) {
    // Ignores an empty marker, a lone "$" and names such as "$a-b", which a page scan could never
    // match whole.
    if (placeholder.empty() || (placeholder[0] == '$' && !isPlaceholderName(placeholder))) return;
    int node = 0;
    for (unsigned char c : placeholder) node = addChild(node, c);
    // This reference holds because no node is added after it.
    Node& end = nodes[static_cast<size_t>(node)];
    if (end.value >= 0) return;
    end.value = static_cast<int>(values.size());
    values.push_back(std::move(value));
    startsOne[static_cast<unsigned char>(placeholder[0])] = true;
}

void PageFill::set(const std::string& placeholder, int value) { set(placeholder, std::to_string(value)); }

bool PageFill::has(const std::string& placeholder) const {
    int node = 0;
    for (unsigned char c : placeholder) {
        node = childOf(node, c);
        if (node < 0) return false;
    }
    // Reaching a node is not enough: with only "$hostName" set, "$host" ends on a node without a
    // value and gives false.
    return !placeholder.empty() && nodes[static_cast<size_t>(node)].value >= 0;
}

std::string PageFill::apply(std::string_view page) const {
    std::string out;
    out.reserve(page.size() + page.size() / 2);
    size_t copied = 0;  // page[copied, i) is still to be copied
    size_t i = 0;
    while (i < page.size()) {
        if (!startsOne[static_cast<unsigned char>(page[i])]) {
            ++i;
            continue;
        }
        size_t matchEnd = i;
        const int found = match(page, i, matchEnd);
        if (found < 0) {
            ++i;
            continue;
        }
        // In "p=$port!" with $port set to 80, the match runs from 2 to 7: "p=" is copied, "80"
        // added, and the scan goes on at "!", giving "p=80!".
        out.append(page.substr(copied, i - copied));
        out += values[static_cast<size_t>(found)];
        i = copied = matchEnd;
    }
    out.append(page.substr(copied));
    return out;
}

int PageFill::match(std::string_view page, size_t at, size_t& end) const {
    // A name is read whole, and is a placeholder or not.
    const bool named = page[at] == '$';
    const size_t last = named ? placeholderNameEnd(page, at) : page.size();
    int found = -1;
    int node = 0;
    for (size_t k = at; k < last; ++k) {
        node = childOf(node, static_cast<unsigned char>(page[k]));
        // Returns the longest marker passed so far. With "AB" and "ABCD" set, "ABCX" fails at X
        // and gives "AB". A "$" name has found nothing yet at this point, so it gives -1.
        if (node < 0) return found;
        const int value = nodes[static_cast<size_t>(node)].value;
        if (value >= 0 && (!named || k + 1 == last)) {
            found = value;
            end = k + 1;
        }
    }
    return found;
}
