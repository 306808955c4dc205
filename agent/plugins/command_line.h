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
};

class RunTextFill {
public:
    // Placeholders begin with "$"; the first value given for one stays.
    void set(const std::string& placeholder, const std::string& value, bool literal, bool fromRequest = false);
    // One pass: the longest placeholder at a place wins, and inserted text is
    // never searched again. Text without a placeholder is syntax.
    std::vector<TextPiece> expand(const std::string& text) const;
    // The filled text as one string.
    std::string apply(const std::string& text) const;

private:
    struct Value {
        std::string text;
        bool literal;
        bool fromRequest;
    };
    std::unordered_map<std::string, Value> values;
    size_t longest = 0;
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
