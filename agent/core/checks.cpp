/*
 * Tests form input, answering true when the value is bad, and frees pointers.
 */
#include "agent/core/checks.h"

#include <stdlib.h>

bool isNotInteger(const char* text) {
    if (!text) return true;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    // Blanks alone stop here, and so does a sign: "-5" counts as not an integer.
    if (p == digits) return true;
    while (*p == ' ' || *p == '\t') ++p;
    return *p != '\0';
}

bool outOfRange(long long value, long long min, long long max) { return value < min || value > max; }

void safeFree(void* pointer) {
    if (pointer) free(pointer);
}
