#pragma once
// The one place where text becomes XML. Values are kept raw everywhere else
// and escaped here exactly once, so a document is well-formed whatever the
// values hold.
#include <string>

// The declaration of every document; matches the reply's Content-Type,
// "text/xml; charset=iso-8859-1".
extern const char* const kXmlDeclaration;

// Element content for a document declared ISO-8859-1: the five XML
// characters as entities, CR and bytes above 127 as numeric references
// (byte value = Latin-1 code point), control bytes that XML forbids dropped.
std::string xmlEscape(const std::string& text);

// ASCII names only: a letter or "_", then letters, digits, "_", "-" or ".".
bool isXmlName(const std::string& name);

// "<name>" + escaped value + "</name>"; "" when name is not an XML name.
std::string xmlElement(const std::string& name, const std::string& value);
