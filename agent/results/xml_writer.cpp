/*
 * Turns raw byte strings into XML text: xmlElement lets isXmlName judge the name, then puts the
 * value, escaped by xmlEscape, between the two tags. The functions share no state and work byte by
 * byte, so a multi-byte character in a value comes out as several separate Latin-1 characters.
 */
#include "agent/results/xml_writer.h"

const char* const kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>";

namespace {

bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // A raw CR would reach the reader as LF.
            case '\r': out += "&#13;"; break;
            case '\t':
            case '\n': out += static_cast<char>(c); break;
            default:
                // XML 1.0 cannot express these control bytes even as numeric references, so
                // dropping them is the only way to keep the document parseable.
                if (c < 0x20) break;
                if (c >= 0x80) {
                    // The loop variable is unsigned, so byte 0xE9 is written as reference 233 and
                    // not as a negative number.
                    out += "&#" + std::to_string(c) + ";";
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

bool isXmlName(const std::string& name) {
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

std::string xmlElement(const std::string& name, const std::string& value) {
    if (!isXmlName(name)) return "";
    return "<" + name + ">" + xmlEscape(value) + "</" + name + ">";
}
