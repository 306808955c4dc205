// htmlsafe: copies standard input to standard output with the characters HTML
// treats specially, and Latin-1 160-255, written as entity references.
//
// The filter behaves as it would with text-mode streams on the agent's original
// platform: carriage returns vanish, every line feed goes out as CR LF, and a
// Ctrl-Z byte ends the input.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/web/html_entities.h"

namespace {

constexpr unsigned char kEndOfInput = 26;
constexpr size_t kBlockSize = 64 * 1024;
// Wide enough for every entity of the table; each slot is copied whole and
// the output advances by the slot's length, which keeps the loop branch-free.
constexpr size_t kSlotSize = 16;

struct Output {
    char text[kSlotSize];
    size_t length;
};

void fillOutputs(Output (&outputs)[256]) {
    for (int code = 0; code < 256; ++code) {
        Output& slot = outputs[code];
        std::memset(slot.text, 0, kSlotSize);
        const char* entity = htmlEntity(code);
        if (entity) {
            slot.length = std::strlen(entity);
            std::memcpy(slot.text, entity, slot.length);
        } else {
            slot.text[0] = static_cast<char>(code);
            slot.length = 1;
        }
    }
    outputs['\r'].length = 0;
    std::memcpy(outputs['\n'].text, "\r\n", 2);
    outputs['\n'].length = 2;
}

// Write failures are ignored: there is nobody to tell and the exit code stays 0.
void writeAll(const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// Reads one block; 0 at the end of the input or on a read failure.
size_t readBlock(char* block) {
    for (;;) {
        ssize_t n = read(STDIN_FILENO, block, kBlockSize);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

}  // namespace

int main() {
    static Output outputs[256];
    static char block[kBlockSize];
    static char converted[kBlockSize * kSlotSize];
    fillOutputs(outputs);

    bool ended = false;
    while (!ended) {
        const size_t count = readBlock(block);
        if (count == 0) break;
        char* out = converted;
        for (size_t i = 0; i < count; ++i) {
            const unsigned char c = static_cast<unsigned char>(block[i]);
            if (c == kEndOfInput) {
                ended = true;
                break;
            }
            std::memcpy(out, outputs[c].text, kSlotSize);
            out += outputs[c].length;
        }
        writeAll(converted, static_cast<size_t>(out - converted));
    }
    return 0;
}
