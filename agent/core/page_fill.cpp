#include "agent/core/page_fill.h"

int PageFill::childOf(int node, unsigned char c) const {
    auto it = edges.find(edgeKey(node, c));
    return it == edges.end() ? -1 : it->second;
}

int PageFill::addChild(int node, unsigned char c) {
    int child = childOf(node, c);
    if (child >= 0) return child;
    child = static_cast<int>(valueOfNode.size());
    valueOfNode.push_back(-1);
    edges.emplace(edgeKey(node, c), child);
    return child;
}

void PageFill::set(const std::string& placeholder, const std::string& value) {
    if (placeholder.empty()) return;
    int node = 0;
    for (unsigned char c : placeholder) node = addChild(node, c);
    if (valueOfNode[node] >= 0) return;
    valueOfNode[node] = static_cast<int>(values.size());
    values.push_back(value);
    startsOne[static_cast<unsigned char>(placeholder[0])] = true;
}

void PageFill::set(const std::string& placeholder, int value) { set(placeholder, std::to_string(value)); }

bool PageFill::has(const std::string& placeholder) const {
    int node = 0;
    for (unsigned char c : placeholder) {
        node = childOf(node, c);
        if (node < 0) return false;
    }
    return !placeholder.empty() && valueOfNode[node] >= 0;
}

std::string PageFill::apply(const std::string& page) const {
    std::string out;
    out.reserve(page.size() + page.size() / 2);
    size_t copied = 0;  // page[copied, i) is still to be copied
    size_t i = 0;
    while (i < page.size()) {
        if (!startsOne[static_cast<unsigned char>(page[i])]) {
            ++i;
            continue;
        }
        int match = -1;
        size_t matchEnd = i;
        int node = 0;
        for (size_t k = i; k < page.size(); ++k) {
            node = childOf(node, static_cast<unsigned char>(page[k]));
            if (node < 0) break;
            if (valueOfNode[node] >= 0) {
                match = valueOfNode[node];
                matchEnd = k + 1;
            }
        }
        if (match < 0) {
            ++i;
            continue;
        }
        out.append(page, copied, i - copied);
        out += values[static_cast<size_t>(match)];
        i = copied = matchEnd;
    }
    out.append(page, copied, std::string::npos);
    return out;
}
