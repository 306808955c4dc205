#pragma once
// Content types by file-name extension.
#include <string>

// The type of a file name, matched on its extension without regard to case;
// it may hold one "%s" for the charset. Unknown names get "text/plain; charset=%s".
const char* contentTypeFor(const std::string& fileName);

// The type with "iso-8859-1" put into its "%s".
std::string contentTypeWithCharset(const std::string& fileName);

// True when the type begins with "text": such files are kept terminated in a buffer.
bool isTextContentType(const std::string& fileName);
