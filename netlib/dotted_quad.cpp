/*
 * Reads the text once, digit by digit, and writes the output only after the whole text has passed,
 * so a failed parse leaves the caller's bytes as they were.
 */
#include "netlib/dotted_quad.h"

#include <sys/socket.h>

int parseDottedQuad(int family, const char* text, unsigned char* output) {
    if (family != AF_INET || !text) return 0;
    int octets[4] = {0, 0, 0, 0};
    int count = 0;
    bool inOctet = false;
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (!inOctet) {
                if (count == 4) return 0;
                ++count;
                inOctet = true;
            }
            int& value = octets[count - 1];
            value = value * 10 + (*p - '0');
            // Checked after each digit, so the value never exceeds 2559 and cannot overflow.
            // Leading zeros stay decimal: "010" is 10.
            if (value > 255) return 0;
        } else if (*p == '.') {
            if (!inOctet || count >= 4) return 0;
            inOctet = false;
        } else {
            return 0;
        }
    }
    // Catches texts that end early, such as "1.2.3" or "1.2.3.".
    if (count < 4 || !inOctet) return 0;
    for (int i = 0; i < 4; ++i) output[i] = static_cast<unsigned char>(octets[i]);
    return 1;
}
