#pragma once
// The placeholder values of one page, put into its template in a single
// pass: inserted text is never searched again, so a value can neither fill
// nor expand another placeholder, whatever it holds.
#include <map>
#include <string>

class Buffer;

class PageFill {
public:
    // The first value given for a placeholder stays.
    void set(const std::string& placeholder, const std::string& value);
    void set(const std::string& placeholder, int value);
    bool has(const std::string& placeholder) const;

    // Where placeholders overlap ($stdout and $stdoutHtml) the longest match wins.
    std::string apply(const std::string& page) const;
    // The same on a terminated page buffer, which stays terminated.
    void applyTo(Buffer& page) const;

private:
    std::map<std::string, std::string> values;
};

// Text for a JavaScript string literal inside an HTML script element: quotes
// and backslashes escaped, control characters, "<", ">", "&" and bytes above
// 127 (Latin-1) as \xNN, so the text can neither end the string nor the script.
std::string scriptStringEscape(const std::string& text);
