#pragma once
// A plug-in's command line: its "$" placeholders filled in one pass, then split
// into the arguments of a program that runs without a shell. A value that came
// from a request stays inside the one argument where its placeholder stood:
// none of its characters can end that argument, start another command,
// redirect a stream or expand anything.
#include <string>
#include <unordered_map>
#include <vector>

// A stretch of a filled text. Syntax is read by the splitter (blanks and quotes
// count); a literal piece joins the argument where it stands, character for character.
struct TextPiece {
    std::string text;
    bool literal;
    bool fromRequest = false;  // a value that a request chose
    std::string parameter;     // the run parameter whose value this is; "" for any other text
};

class RunTextFill {
public:
    // Placeholders are "$" and a name (letters, digits, underscores); the
    // first value given for one stays.
    void set(const std::string& placeholder, const std::string& value, bool literal, bool fromRequest = false);
    // The value of a run parameter, named without "$": one literal part of an
    // argument, which the request chose.
    void setParameter(const std::string& name, const std::string& value);
    // One pass: each "$" name is read whole and filled when it has a value,
    // and inserted text is never searched again. Text without a placeholder is syntax.
    std::vector<TextPiece> expand(const std::string& text) const;
    // The filled text as one string.
    std::string apply(const std::string& text) const;

private:
    std::unordered_map<std::string, TextPiece> values;
};

// Blanks (space, tab) outside double quotes separate arguments. Before a
// quote, 2n backslashes stand for n and the quote opens or closes a quoted
// part, while 2n+1 backslashes stand for n and a quote mark; inside a quoted
// part two quotes are one quote mark; other backslashes stand as they are.
// programFromRequest, when given, tells whether a request's value is part of
// the first argument, the program to run.
std::vector<std::string> splitCommandLine(const std::vector<TextPiece>& pieces, bool* programFromRequest = nullptr);
std::vector<std::string> splitCommandLine(const std::string& text);
// The arguments written as a command line that splits back into exactly them.
std::string joinCommandLine(const std::vector<std::string>& arguments);
