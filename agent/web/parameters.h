#pragma once
// The name-to-value set of one request's query.
#include <map>
#include <string>
#include <vector>

class PageFill;

class Parameters {
public:
    Parameters() = default;
    explicit Parameters(const std::string& query);

    // Adds the pairs of a query; the first value of a name wins.
    void parse(const std::string& query);
    // Query decoding: "+" is a blank, "%" takes the next two characters.
    static void urlDecode(const std::string& in, std::string& out);

    bool hasParameter(const std::string& name) const;
    // The value, or an empty string when the name is absent.
    std::string getParameter(const std::string& name) const;
    std::string getParameter(const char* name) const;
    // The names in ascending byte order.
    std::vector<std::string> getParameterNames() const;

    void removeParameter(const std::string& name);
    void setParameter(const std::string& name, const std::string& value);
    // Sets "$" + name to the value of every name present now.
    void addDollarNames();
    // Copies every pair of the other set, overwriting.
    void setParameters(const Parameters& other);
    // Drops "messages" and every name beginning with "$": only the server's
    // own forwards may set them, never an outside request.
    void removeReservedNames();

    // Replaces "$" + name by its value, pass after pass while the text changes.
    std::string expand(const std::string& text) const;
    // Fills each "$"-named value (the server's own forward of a form's entries)
    // into the page, escaped as typed text.
    void fillDollarValues(PageFill& fill) const;

private:
    std::map<std::string, std::string> values;
};
