#pragma once
// HTML entity table and the text helpers that fill pages. Also compiled into
// htmlsafe, so this pair depends on nothing but the standard library.
#include <string>

struct HtmlEntity {
    int code;
    const char* entity;
};

// 34, 38, 60, 62 and the Latin-1 codes 160 to 255, ended by a row with code -1.
extern const HtmlEntity htmlEntities[];

// The entity text of a byte value, or nullptr when it has none (or is outside 0-255).
const char* htmlEntity(int code);

// Every byte with an entity becomes that entity, CR becomes a blank, the rest is kept.
std::string htmlEscape(const std::string& text);

// Replaces every occurrence of find, scanning left to right and never searching
// inserted text again. The text ends at its first NUL. A null or empty find
// returns the text unchanged; a null replacement counts as empty.
std::string replaceAll(const std::string& text, const char* find, const char* replacement);

// Text for a JavaScript string literal inside an HTML script element: quotes
// and backslashes escaped, control characters, "<", ">", "&" and bytes above
// 127 (Latin-1) as \xNN, so the text can neither end the string nor the script.
std::string scriptStringEscape(const std::string& text);
