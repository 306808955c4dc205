/*
 * Fills a buffer from the kernel's getrandom, going on after short reads and signal interruptions
 * until every byte is there.
 */
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

bool randomBytes(void* out, size_t length) {
    unsigned char* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(bytes + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
