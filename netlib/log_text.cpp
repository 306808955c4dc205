#include "netlib/log_text.h"

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>

namespace {

template <typename Value>
std::string printOne(const std::string& spec, Value value) {
    const int length = snprintf(nullptr, 0, spec.c_str(), value);
    if (length <= 0) return "";
    std::string text(static_cast<size_t>(length) + 1, '\0');
    snprintf(text.data(), text.size(), spec.c_str(), value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The digits at p, moved past.
std::string digitsAt(const char*& p) {
    std::string digits;
    while (isdigit(static_cast<unsigned char>(*p))) digits += *p++;
    return digits;
}

}  // namespace

std::string escapeControlBytes(std::string_view text, bool keepLineEnds) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 32 && byte != 127) || c == '\t' || (keepLineEnds && c == '\n')) {
            out += c;
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

std::string formatLogText(const char* format, va_list args) {
    std::string out;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        std::string spec = "%";
        while (*p && strchr("-+ #0'", *p)) spec += *p++;
        if (*p == '*') {
            ++p;
            spec += std::to_string(va_arg(args, int));  // a negative width aligns left, as the flag does
        } else {
            spec += digitsAt(p);
        }
        if (*p == '.') {
            ++p;
            if (*p != '*') {
                spec += "." + digitsAt(p);
            } else {
                ++p;
                const int precision = va_arg(args, int);
                if (precision >= 0) spec += "." + std::to_string(precision);  // a negative one counts as none
            }
        }
        std::string length;
        while (*p && strchr("hljztL", *p)) length += *p++;
        const char conversion = *p;
        if (!conversion) {
            out += start;
            break;
        }
        ++p;
        spec += length + conversion;
        const bool isLong = length == "l", isLongLong = length == "ll";
        std::string value;
        switch (conversion) {
            case '%': value = "%"; break;
            case 'd':
            case 'i':
                if (isLong) value = printOne(spec, va_arg(args, long));
                else if (isLongLong) value = printOne(spec, va_arg(args, long long));
                else if (length == "j") value = printOne(spec, va_arg(args, intmax_t));
                else if (length == "z") value = printOne(spec, va_arg(args, ssize_t));
                else if (length == "t") value = printOne(spec, va_arg(args, ptrdiff_t));
                else value = printOne(spec, va_arg(args, int));
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                if (isLong) value = printOne(spec, va_arg(args, unsigned long));
                else if (isLongLong) value = printOne(spec, va_arg(args, unsigned long long));
                else if (length == "j") value = printOne(spec, va_arg(args, uintmax_t));
                else if (length == "z" || length == "t") value = printOne(spec, va_arg(args, size_t));
                else value = printOne(spec, va_arg(args, unsigned));
                break;
            case 'c': value = printOne(spec, va_arg(args, int)); break;
            case 's':
                if (isLong) value = printOne(spec, va_arg(args, const wchar_t*));
                else value = printOne(spec, va_arg(args, const char*));
                break;
            case 'p': value = printOne(spec, va_arg(args, void*)); break;
            case 'n': va_arg(args, int*); break;
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
                if (length == "L") value = printOne(spec, va_arg(args, long double));
                else value = printOne(spec, va_arg(args, double));
                break;
            default: value.assign(start, p); break;  // not a conversion: as written
        }
        out += escapeControlBytes(value);
    }
    return out;
}
