/*
 * Does printf's formatting one directive at a time, so that each converted value can be escaped
 * before it joins the format's own text. formatLogText rebuilds each directive with its star
 * widths and precisions replaced by numbers, convert takes the matching argument from the list,
 * and printOne has snprintf print it.
 */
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
std::string printOne(const std::string& directive, Value value) {
    // The first call only measures; the second fills a buffer with one byte more for the
    // terminator, which the resize drops. Cutting by length keeps a zero byte printed by %c, which
    // then shows as \x00.
    const int length = snprintf(nullptr, 0, directive.c_str(), value);
    if (length <= 0) return "";
    std::string text(static_cast<size_t>(length) + 1, '\0');
    snprintf(text.data(), text.size(), directive.c_str(), value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The digits at p, moved past.
std::string digitsAt(const char*& p) {
    std::string digits;
    while (isdigit(static_cast<unsigned char>(*p))) digits += *p++;
    return digits;
}

// The argument of one conversion, of the type its length and letter name,
// printed as that directive asks; "" for %n, which writes nothing.
std::string convert(const std::string& directive, const std::string& length, char conversion, va_list* args) {
    // Each argument must be taken with the type the caller passed, or this and the later ones are
    // misread. The lengths h and hh fall through to int because shorter integers are promoted in a
    // variadic call; the directive keeps the h, so snprintf still narrows the value.
    switch (conversion) {
        case 'd':
        case 'i':
            if (length == "l") return printOne(directive, va_arg(*args, long));
            if (length == "ll") return printOne(directive, va_arg(*args, long long));
            if (length == "j") return printOne(directive, va_arg(*args, intmax_t));
            if (length == "z") return printOne(directive, va_arg(*args, ssize_t));
            if (length == "t") return printOne(directive, va_arg(*args, ptrdiff_t));
            return printOne(directive, va_arg(*args, int));
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (length == "l") return printOne(directive, va_arg(*args, unsigned long));
            if (length == "ll") return printOne(directive, va_arg(*args, unsigned long long));
            if (length == "j") return printOne(directive, va_arg(*args, uintmax_t));
            if (length == "z" || length == "t") return printOne(directive, va_arg(*args, size_t));
            return printOne(directive, va_arg(*args, unsigned));
        case 'c': return printOne(directive, va_arg(*args, int));
        case 's':
            if (length == "l") return printOne(directive, va_arg(*args, const wchar_t*));
            return printOne(directive, va_arg(*args, const char*));
        case 'p': return printOne(directive, va_arg(*args, void*));
        // The pointer is taken from the list to keep later arguments in step, but nothing is
        // stored through it.
        case 'n': va_arg(*args, int*); return "";
        case '%': return "%";
        // The floating-point letters; a float arrives as a double.
        default:
            if (length == "L") return printOne(directive, va_arg(*args, long double));
            return printOne(directive, va_arg(*args, double));
    }
}

}  // namespace

std::string escapeControlBytes(std::string_view text, bool keepLineEnds) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 128 up pass unchanged, so UTF-8 text stays readable, while an escape byte
        // (27) becomes \x1b.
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

std::string formatLogText(const char* format, va_list arguments) {
    // Handed on by address, so that this list goes on where a helper left it.
    va_list args;
    // Where va_list is an array type, the parameter is really a pointer and its address has the
    // wrong type for convert; a local copy has the right one.
    va_copy(args, arguments);
    std::string out;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        std::string directive = "%";
        while (*p && strchr("-+ #0'", *p)) directive += *p++;
        if (*p == '*') {
            ++p;
            // The width comes before the value in the list, so it is taken first: "%*d" with 5 and
            // 42 becomes "%5d" and prints 42 after three spaces.
            directive += std::to_string(va_arg(args, int));  // a negative width aligns left, as the flag does
        } else {
            directive += digitsAt(p);
        }
        if (*p == '.') {
            ++p;
            if (*p != '*') {
                // A dot without digits stays as it is, which printf reads as precision 0.
                directive += "." + digitsAt(p);
            } else {
                ++p;
                const int precision = va_arg(args, int);
                if (precision >= 0) directive += "." + std::to_string(precision);  // a negative one counts as none
            }
        }
        std::string length;
        while (*p && strchr("hljztL", *p)) length += *p++;
        const char conversion = *p;
        // The end of the text is tested first because strchr also finds the terminating zero.
        // There p stays put, so the outer loop ends instead of running past the format.
        if (!conversion || !strchr("diuoxXcspn%fFeEgGaA", conversion)) {
            out.append(start, conversion ? ++p : p);  // no conversion: as written
            continue;
        }
        ++p;
        out += escapeControlBytes(convert(directive + length + conversion, length, conversion, &args));
    }
    va_end(args);
    return out;
}
