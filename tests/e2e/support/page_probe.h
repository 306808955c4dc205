#pragma once
// Reading what a page or an XML results document shows: form fields, the
// options marked in a list, the elements of a result.
#include <string>
#include <utility>
#include <vector>

// The value attribute of the tag holding name="<name>"; "<absent>" without one.
std::string fieldValue(const std::string& page, const std::string& name);
// The texts of the options that carry SELECTED in the list called select.
std::vector<std::string> selectedOptions(const std::string& page, const std::string& select);
// The values of the radio buttons called name that carry CHECKED.
std::vector<std::string> checkedRadios(const std::string& page, const std::string& name);
// The text between the page's messages row markers: what the run command put there.
std::string messagesBlock(const std::string& page);

// The elements of a results document in order: name and raw (escaped) text.
std::vector<std::pair<std::string, std::string>> xmlElements(const std::string& xml);
std::string xmlValue(const std::string& xml, const std::string& name);
