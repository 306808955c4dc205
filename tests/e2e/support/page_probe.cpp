/*
 * Reads values out of HTML pages and XML results by plain text search, without a parser, so it
 * depends on the exact spelling and case of the markup. The form readers find a name, take the tag
 * around it and look at that tag's attributes. The XML readers walk the elements below the Result
 * root in order. Several readers return a bracketed marker when something is missing, so a failed
 * comparison in a test shows what was not found.
 */
#include "support/page_probe.h"

namespace {

// The tag around position at.
std::string tagAround(const std::string& page, size_t at) {
    // Searching outward both ways from the name finds the whole tag whatever the order of its
    // attributes.
    size_t open = page.rfind('<', at);
    size_t close = page.find('>', at);
    if (open == std::string::npos || close == std::string::npos) return "";
    return page.substr(open, close - open + 1);
}

std::string attribute(const std::string& tag, const std::string& name) {
    // The leading space keeps a longer attribute name that merely ends in this one from matching.
    const std::string key = " " + name + "=\"";
    size_t at = tag.find(key);
    if (at == std::string::npos) return "<absent>";
    at += key.size();
    return tag.substr(at, tag.find('"', at) - at);
}

bool hasWord(const std::string& tag, const std::string& word) {
    // The word must stand alone between a space and either a space or the tag's end, so
    // SELECTED="..." does not count.
    return tag.find(" " + word + ">") != std::string::npos || tag.find(" " + word + " ") != std::string::npos;
}

}  // namespace

std::string fieldValue(const std::string& page, const std::string& name) {
    size_t at = page.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "<no field " + name + ">";
    return attribute(tagAround(page, at), "value");
}

std::vector<std::string> selectedOptions(const std::string& page, const std::string& select) {
    std::vector<std::string> chosen;
    size_t at = page.find("<select name=\"" + select + "\"");
    size_t end = page.find("</select>", at);
    if (at == std::string::npos || end == std::string::npos) return {"<no list " + select + ">"};
    // The bound keeps to this list's options. When no option follows, find gives npos, the largest
    // size_t, which ends the loop as well.
    for (size_t option = page.find("<option", at); option < end; option = page.find("<option", option + 1)) {
        size_t close = page.find('>', option);
        std::string tag = page.substr(option, close - option + 1);
        if (hasWord(tag, "SELECTED")) chosen.push_back(page.substr(close + 1, page.find('<', close) - close - 1));
    }
    return chosen;
}

std::vector<std::string> checkedRadios(const std::string& page, const std::string& name) {
    std::vector<std::string> chosen;
    const std::string key = "name=\"" + name + "\"";
    // Radio buttons of one group share their name, so each occurrence is looked at; more than one
    // result means the page marks several.
    for (size_t at = page.find(key); at != std::string::npos; at = page.find(key, at + 1)) {
        std::string tag = tagAround(page, at);
        if (hasWord(tag, "CHECKED")) chosen.push_back(attribute(tag, "value"));
    }
    return chosen;
}

std::string messagesBlock(const std::string& page) {
    const std::string open = "<td colspan=\"2\">";
    size_t at = page.find(open);
    if (at == std::string::npos) return "<no messages row>";
    at += open.size();
    return page.substr(at, page.find("</td>", at) - at);
}

std::vector<std::pair<std::string, std::string>> xmlElements(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> elements;
    size_t at = xml.find("<Result>");
    if (at == std::string::npos) return elements;
    for (at = xml.find('<', at + 1); at != std::string::npos; at = xml.find('<', at + 1)) {
        if (xml[at + 1] == '/') continue;
        size_t close = xml.find('>', at);
        std::string name = xml.substr(at + 1, close - at - 1);
        size_t end = xml.find("</" + name + ">", close);
        // An element without its closing tag ends the walk; those found before it are kept.
        if (end == std::string::npos) break;
        elements.emplace_back(name, xml.substr(close + 1, end - close - 1));
        // Continues from the closing tag, so nested elements stay in the outer one's raw text and
        // are not listed. "<Result><done>1</done></Result>" gives the one pair done and 1.
        at = end;
    }
    return elements;
}

std::string xmlValue(const std::string& xml, const std::string& name) {
    for (const auto& element : xmlElements(xml)) {
        // The first element of that name wins.
        if (element.first == name) return element.second;
    }
    return "<no " + name + ">";
}
