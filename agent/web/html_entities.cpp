/*
 * Escapes text for HTML and for script strings, and replaces substrings. htmlEntity and htmlEscape
 * share a 256-slot table built from the entity rows, so a character costs one index instead of a
 * search. Both escapers work byte by byte and take a byte as one character, so a two-byte UTF-8
 * sequence comes out as two escapes.
 */
#include "agent/web/html_entities.h"


#include <string_view>

// The row with code -1 ends the list. The other codes have to stay within 0 to 255, since they
// index the lookup's slots.
const HtmlEntity htmlEntities[] = {
    {34, "&quot;"}, {38, "&amp;"}, {60, "&lt;"}, {62, "&gt;"},
    {160, "&nbsp;"}, {161, "&iexcl;"}, {162, "&cent;"}, {163, "&pound;"}, {164, "&curren;"},
    {165, "&yen;"}, {166, "&brvbar;"}, {167, "&sect;"}, {168, "&uml;"}, {169, "&copy;"},
    {170, "&ordf;"}, {171, "&laquo;"}, {172, "&not;"}, {173, "&shy;"}, {174, "&reg;"},
    {175, "&macr;"}, {176, "&deg;"}, {177, "&plusmn;"}, {178, "&sup2;"}, {179, "&sup3;"},
    {180, "&acute;"}, {181, "&micro;"}, {182, "&para;"}, {183, "&middot;"}, {184, "&cedil;"},
    {185, "&sup1;"}, {186, "&ordm;"}, {187, "&raquo;"}, {188, "&frac14;"}, {189, "&frac12;"},
    {190, "&frac34;"}, {191, "&iquest;"}, {192, "&Agrave;"}, {193, "&Aacute;"}, {194, "&Acirc;"},
    {195, "&Atilde;"}, {196, "&Auml;"}, {197, "&Aring;"}, {198, "&AElig;"}, {199, "&Ccedil;"},
    {200, "&Egrave;"}, {201, "&Eacute;"}, {202, "&Ecirc;"}, {203, "&Euml;"}, {204, "&Igrave;"},
    {205, "&Iacute;"}, {206, "&Icirc;"}, {207, "&Iuml;"}, {208, "&ETH;"}, {209, "&Ntilde;"},
    {210, "&Ograve;"}, {211, "&Oacute;"}, {212, "&Ocirc;"}, {213, "&Otilde;"}, {214, "&Ouml;"},
    {215, "&times;"}, {216, "&Oslash;"}, {217, "&Ugrave;"}, {218, "&Uacute;"}, {219, "&Ucirc;"},
    {220, "&Uuml;"}, {221, "&Yacute;"}, {222, "&THORN;"}, {223, "&szlig;"}, {224, "&agrave;"},
    {225, "&aacute;"}, {226, "&acirc;"}, {227, "&atilde;"}, {228, "&auml;"}, {229, "&aring;"},
    {230, "&aelig;"}, {231, "&ccedil;"}, {232, "&egrave;"}, {233, "&eacute;"}, {234, "&ecirc;"},
    {235, "&euml;"}, {236, "&igrave;"}, {237, "&iacute;"}, {238, "&icirc;"}, {239, "&iuml;"},
    {240, "&eth;"}, {241, "&ntilde;"}, {242, "&ograve;"}, {243, "&oacute;"}, {244, "&ocirc;"},
    {245, "&otilde;"}, {246, "&ouml;"}, {247, "&divide;"}, {248, "&oslash;"}, {249, "&ugrave;"},
    {250, "&uacute;"}, {251, "&ucirc;"}, {252, "&uuml;"}, {253, "&yacute;"}, {254, "&thorn;"},
    {255, "&yuml;"},
    {-1, nullptr},
};

namespace {

// A slot stays null for a character that has no entity.
struct EntityLookup {
    const char* slots[256] = {};
    EntityLookup() {
        for (int row = 0; row < 255 && htmlEntities[row].code != -1; ++row) {
            slots[htmlEntities[row].code] = htmlEntities[row].entity;
        }
    }
};

// Built on first use; a function-local static is initialised exactly once even
// when several threads get here together.
const EntityLookup& entityLookup() {
    static const EntityLookup lookup;
    return lookup;
}

}  // namespace

// The result is nullptr both for a code out of range and for one without an entity, such as 65.
const char* htmlEntity(int code) {
    if (code < 0 || code > 255) return nullptr;
    return entityLookup().slots[code];
}

std::string htmlEscape(const std::string& text) {
    const EntityLookup& lookup = entityLookup();
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t plain = 0;  // text[plain, i) goes out as it is
    for (size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed: byte 0xE9 would then index slot -23 instead of 233.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = lookup.slots[c];
        // A carriage return has no entity but is still replaced, by a space; a line feed passes
        // unchanged.
        if (!entity && c != '\r') continue;
        out.append(text, plain, i - plain);
        out += entity ? entity : " ";
        plain = i + 1;
    }
    // Sends out the tail after the last replaced character. For "a<b" the loop has written "a" and
    // "&lt;" and set plain to 2, so "b" is added here.
    out.append(text, plain, std::string::npos);
    return out;
}

std::string replaceAll(const std::string& text, const char* find, const char* replacement) {
    // An empty search string would match at every position without moving from forward, and the
    // loop would not end.
    if (find == nullptr || *find == '\0') return text;
    if (replacement == nullptr) replacement = "";
    const std::string_view source(text.c_str());  // ends at the first NUL
    const std::string_view target(find);
    std::string out;
    out.reserve(source.size());
    size_t from = 0;
    for (size_t hit = source.find(target); hit != std::string_view::npos; hit = source.find(target, from)) {
        out.append(source, from, hit - from);
        out += replacement;
        // Continues in the source behind the hit, so inserted text is not searched: replacing "aa"
        // by "a" in "aaaa" gives "aa".
        from = hit + target.size();
    }
    out.append(source, from);
    return out;
}

// The angle brackets and the ampersand become hex escapes, so the result cannot close a
// surrounding script element: "</script>" turns into "\x3C/script\x3E".
std::string scriptStringEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '"' || c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '&') {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            // The unsigned loop variable keeps both indexes within 0 to 15. A line feed, 10, gives
            // "0" and "A", hence "\x0A".
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
