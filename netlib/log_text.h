#pragma once
// The text that goes into the logs. What a request or a child brings may hold
// control bytes that would move a console's cursor, retitle its window or
// forge a line: the writers put those down as \xNN, while the line ends of
// their own formats stay line ends.
#include <stdarg.h>

#include <string>
#include <string_view>

// Bytes below 32 but tab, and 127, as \xNN; with keepLineEnds, "\n" stays.
std::string escapeControlBytes(std::string_view text, bool keepLineEnds = false);
// printf's formatting, with each converted value escaped and the format's own
// text as it stands. %n writes nothing.
std::string formatLogText(const char* format, va_list args);
