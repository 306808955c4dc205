/*
 * Turns texts such as "64K" into byte counts, byte counts into short labelled texts, and fills
 * buffers with a repeating text. The two conversions read a lower-case letter differently: parsing
 * "5k" gives 5000 bytes, while formatting with 'k' first multiplies by 8 and prints Kbit.
 */
#include "netlib/byte_count.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const double byteFactors[] = {1.0, 1.0 / 1024, 1.0 / (1024.0 * 1024), 1.0 / (1024.0 * 1024 * 1024)};
const char* const byteLabels[] = {"Byte", "KByte", "MByte", "GByte"};
const double bitFactors[] = {1.0, 1.0 / 1000, 1.0 / 1e6, 1.0 / 1e9};
const char* const bitLabels[] = {"bit", "Kbit", "Mbit", "Gbit"};

const char kFiller[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 Velmo payload.";
static_assert(sizeof kFiller - 1 == 77, "the filler text is 77 characters");

}  // namespace

int64_t parseByteCount(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    double value = strtod(text, &end);
    // Text without a leading number leaves end at its start and counts as 0. Infinity passes here
    // and is caught by the clamps below.
    if (end == text || isnan(value)) return 0;
    switch (*end) {
        case 'G': value *= 1073741824.0; break;
        case 'M': value *= 1048576.0; break;
        case 'K': value *= 1024.0; break;
        case 'g': value *= 1e9; break;
        case 'm': value *= 1e6; break;
        case 'k': value *= 1e3; break;
        default: break;
    }
    // Clamp instead of overflowing: 2^63 itself does not fit.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

void formatByteCount(char* buffer, size_t length, double bytes, char format) {
    if (!buffer || length == 0) return;
    bool bits = !isupper(static_cast<unsigned char>(format));
    if (bits) bytes *= 8;
    int unit;
    switch (toupper(static_cast<unsigned char>(format))) {
        case 'B': unit = 0; break;
        case 'K': unit = 1; break;
        case 'M': unit = 2; break;
        case 'G': unit = 3; break;
        // Any other letter lets the size pick the unit, its case still choosing bits or bytes:
        // 1536 with 'A' gives "1.50 KByte", with 'a' 12288 bits, so "12.3 Kbit".
        default: {
            double base = bits ? 1000.0 : 1024.0;
            double value = bytes;
            unit = 0;
            while (value >= base && unit < 3) {
                value /= base;
                ++unit;
            }
        }
    }
    double scaled = bytes * (bits ? bitFactors[unit] : byteFactors[unit]);
    const char* label = bits ? bitLabels[unit] : byteLabels[unit];
    // The limits sit where rounding would add a digit: 9.996 would print as "10.00", so it takes
    // one decimal and prints as "10.0".
    const char* fmt = scaled < 9.995 ? "%4.2f %s" : (scaled < 99.95 ? "%4.1f %s" : "%4.0f %s");
    snprintf(buffer, length, fmt, scaled, label);
}

void fillPattern(char* buffer, int length) {
    // Writes exactly length bytes and no terminator; the modulus skips the filler's own.
    for (int i = 0; i < length; ++i) buffer[i] = kFiller[i % 77];
}
