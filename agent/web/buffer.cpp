/*
 * Keeps a growing block of bytes that serves to receive requests, build answers and fill in page
 * templates. All appends end in appendBytes, which enforces the size limit and turns a lack of
 * memory into a false return. getLine and replace treat the bytes as text and need a NUL at the
 * end: getLine adds it, replace does nothing without it. The mutex is recursive, so methods can
 * call one another while holding it. The capacity is a nominal figure kept beside the vector, not
 * the vector's own.
 */
#include "agent/web/buffer.h"

#include <climits>
#include <cstdio>
#include <new>
#include <string_view>

#include "agent/web/builtin_files.h"
#include "agent/web/content_types.h"
#include "agent/web/html_entities.h"
#include "agent/web/parameters.h"
#include "platform/deadline.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Lengths are reported as int, so a buffer never grows past this.
constexpr size_t kMaxLength = INT_MAX;
constexpr int kReceivePiece = 500;

// The next multiple of step: with a step of 500, 501 gives 1000 and 500 stays 500. The step must
// not be 0.
size_t roundUp(size_t count, size_t step) { return (count + step - 1) / step * step; }

void reportOutOfMemory() { std::fputs("out of memory\n", stderr); }

}  // namespace

Buffer::~Buffer() { clear(); }

void Buffer::clear() {
    Guard guard(lock);
    // Swapping with an empty vector releases the storage, which vector::clear would keep.
    std::vector<char>().swap(data);
    capacity = 0;
    readPosition = 0;
}

bool Buffer::appendBytes(const char* bytes, size_t count) {
    Guard guard(lock);
    if (count == 0 || bytes == nullptr) return true;
    try {
        // Subtracting avoids the overflow that adding count to the size could cause. The throw
        // sends an oversized append down the same path as exhausted memory.
        if (count > kMaxLength - data.size()) throw std::bad_alloc();
        // Bytes from this very buffer would move when it grows.
        if (bytes >= data.data() && bytes < data.data() + data.size()) {
            std::vector<char> copy(bytes, bytes + count);
            data.insert(data.end(), copy.begin(), copy.end());
        } else {
            data.insert(data.end(), bytes, bytes + count);
        }
        if (data.size() > capacity) capacity = roundUp(data.size(), growthStep);
        return true;
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
    } catch (...) {
        // Comes first, so that a forced stop of the thread is not swallowed as an ordinary
        // failure.
        rethrowIfForcedStop();
        std::printf("Unexpected exception in buffer append\n");
        std::printf("(Buffer::append() %s at line %d)\n", __FILE__, __LINE__);
    }
    return false;
}

void Buffer::append(const void* bytes, size_t count) { appendBytes(static_cast<const char*>(bytes), count); }

void Buffer::append(const char* text) {
    if (text) appendBytes(text, std::char_traits<char>::length(text));
}

void Buffer::append(int value) { append(std::to_string(value)); }

void Buffer::append(const std::string& text, bool addNewline) {
    // Held across both appends, so no other thread's bytes can get between the text and its
    // newline.
    Guard guard(lock);
    appendBytes(text.data(), text.size());
    if (addNewline) appendBytes("\n", 1);
}

// The empty literal still holds its NUL, and that one byte is added; it counts in getLength.
void Buffer::terminate() { appendBytes("", 1); }

void Buffer::appendCrLf() { appendBytes("\r\n", 2); }

int Buffer::getLength() const {
    Guard guard(lock);
    return static_cast<int>(data.size());
}

size_t Buffer::getCapacity() const {
    Guard guard(lock);
    return capacity;
}

// The pointer is valid only until the buffer next changes, and the lock is released on return. An
// empty buffer gives "", not null.
const char* Buffer::getData() const {
    Guard guard(lock);
    return data.empty() ? "" : data.data();
}

std::string Buffer::toString() const {
    Guard guard(lock);
    const std::string_view bytes(data.data(), data.size());
    // Without a NUL, find returns npos and substr takes everything; otherwise the text ends before
    // the first NUL.
    return std::string(bytes.substr(0, bytes.find('\0')));
}

bool Buffer::isTerminated() const { return !data.empty() && data.back() == '\0'; }

// Splits the buffer in place: line ends are overwritten with NULs and the result points into the
// buffer, so it must be used before the next append. "a\r\nb" gives "a", then "b", then null. An
// empty line gives "", so only null means the end.
char* Buffer::getLine() {
    Guard guard(lock);
    if (!isTerminated()) terminate();
    if (!isTerminated() || readPosition >= data.size()) return nullptr;
    char* line = data.data() + readPosition;
    for (size_t i = readPosition; i < data.size(); ++i) {
        char c = data[i];
        if (c == '\0') {
            readPosition = data.size();
            break;
        }
        if (c == '\r' || c == '\n') {
            data[i] = '\0';
            readPosition = i + 1;
            if (c == '\r' && readPosition < data.size() && data[readPosition] == '\n') {
                data[readPosition] = '\0';
                ++readPosition;
            }
            break;
        }
    }
    return line;
}

// Keeps scanned and lineStart between calls, so bytes seen before are not searched again; each
// call must pass the same data, only longer. Both are offsets, so the storage may move. For "GET
// /\r\n\r\n" the first LF sets lineStart to 7, the second, at 8, finds just a CR before it, and
// the result is 9. A result of 0 means the head is still incomplete.
size_t HeadEndFinder::find(const char* data, size_t length) {
    // An empty line is an LF right after the LF of the line before, with at
    // most a CR between them (or at the very start).
    for (; scanned < length; ++scanned) {
        if (data[scanned] != '\n') continue;
        const size_t lineLength = scanned - lineStart;
        if (lineLength == 0 || (lineLength == 1 && data[lineStart] == '\r')) return scanned + 1;
        lineStart = scanned + 1;
    }
    return 0;
}

size_t requestHeadLength(const char* data, size_t length) { return HeadEndFinder().find(data, length); }

ReceiveEnd Buffer::receiveRequest(SOCKET s, bool& closed, size_t maxBytes, int timeoutMs, size_t* headLength,
                                  const std::function<void()>& waitingOnClient) {
    Guard guard(lock);
    closed = false;
    const Deadline deadline(timeoutMs);
    // The limit and the head length count from here, so bytes already in the buffer do not matter.
    const size_t start = data.size();
    HeadEndFinder headEnd;
    char piece[kReceivePiece];
    bool waited = false;
    for (;;) {
        // What has arrived is taken at once; the wait comes only when nothing has.
        int received = timeoutMs >= 0 ? sockRecvNow(s, piece, sizeof piece) : sockRecv(s, piece, sizeof piece);
        if (received < 0 && wsaGetLastError() == WSAEWOULDBLOCK) {
            // Called at most once per request, just before the first wait, and with the buffer's
            // lock held.
            if (!waited && waitingOnClient) waitingOnClient();
            waited = true;
            int ready = deadline.passed() ? 0 : sockWaitReadable(s, deadline.remainingMs());
            if (ready == 0) return ReceiveEnd::TimedOut;
            // A failed wait falls through to the Closed branch, as received is still negative.
            if (ready > 0) continue;
        }
        if (received <= 0) {
            closed = true;
            return ReceiveEnd::Closed;
        }
        if (!appendBytes(piece, static_cast<size_t>(received))) return ReceiveEnd::TooLarge;
        const size_t head = headEnd.find(data.data() + start, data.size() - start);
        // Bytes that arrive behind the head do not count against the limit: with maxBytes 1000, a
        // head of 990 in 1400 received bytes is accepted, while 1001 bytes without a complete head
        // are too many.
        if (head > maxBytes || (head == 0 && data.size() - start > maxBytes)) return ReceiveEnd::TooLarge;
        if (head > 0) {
            if (headLength) *headLength = head;
            return ReceiveEnd::HeadComplete;
        }
    }
}

bool Buffer::send(SOCKET s, bool closeAfter) {
    bool sent;
    {
        Guard guard(lock);
        const int length = static_cast<int>(data.size());
        sent = length == 0 || sockSendAll(s, data.data(), length) == length;
    }
    // Closing happens after the lock is released, so it does not hold up other users of the
    // buffer.
    if (closeAfter) sockCloseGently(s);
    return sent;
}

bool Buffer::saveToFile(const std::string& path) const {
    Guard guard(lock);
    if (replaceFile(path, std::string(data.data(), data.size()), kPublicFileMode)) return true;
    std::printf("File open for file %s failed\n", path.c_str());
    return false;
}

// Replaces every hit up to the first NUL and returns their number. The search goes on behind each
// hit in the old text, so a value that contains the name is not expanded again: in "$a-$a",
// replacing "$a" with "x$a" gives "x$a-x$a" and returns 2.
int Buffer::replace(const std::string& name, const char* value) {
    Guard guard(lock);
    if (value == nullptr || name.empty() || name == value || !isTerminated()) return 0;
    const std::string_view text(data.data());  // ends at the first NUL
    const std::string_view insert(value);
    try {
        // One pass into new storage keeps many replacements linear.
        std::vector<char> result;
        size_t from = 0;
        int count = 0;
        for (size_t hit = text.find(name); hit != std::string_view::npos; hit = text.find(name, from)) {
            if (count == 0) result.reserve(data.size() + insert.size());
            result.insert(result.end(), data.begin() + from, data.begin() + hit);
            result.insert(result.end(), insert.begin(), insert.end());
            from = hit + name.size();
            ++count;
        }
        if (count == 0) return 0;
        // Carries over the rest including the final NUL, so the next replace still finds
        // terminated text.
        result.insert(result.end(), data.begin() + from, data.end());
        if (result.size() > kMaxLength) throw std::bad_alloc();
        // Nominal capacity as if each replacement had reallocated: the old
        // capacity plus room for the new length, in growth steps.
        const long long delta = static_cast<long long>(insert.size()) - static_cast<long long>(name.size());
        for (int k = 1; k <= count; ++k) {
            capacity += roundUp(static_cast<size_t>(static_cast<long long>(data.size()) + k * delta), growthStep);
        }
        data.swap(result);
        return count;
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
        return 0;
    }
}

int Buffer::replace(const std::string& name, const std::string& value) { return replace(name, value.c_str()); }

int Buffer::replace(const std::string& name, int value) { return replace(name, std::to_string(value)); }

int Buffer::replace(const std::string& name, const std::ostringstream& value) { return replace(name, value.str()); }

// Works in two modes. With dollarNames it handles only names that already begin with "$" and
// escapes their values; without it, only the others, putting "$" in front and inserting the value
// as it stands, so that value must already be HTML.
int Buffer::replaceParameters(const Parameters& params, bool dollarNames) {
    Guard guard(lock);
    int count = 0;
    for (const std::string& name : params.getParameterNames()) {
        // A lone "$" would match the start of every placeholder; one-letter names are skipped as
        // well.
        if (name.size() < 2) continue;
        const bool isDollarName = name[0] == '$';
        if (dollarNames && isDollarName) {
            count += replace(name, htmlEscape(params.getParameter(name)));
        } else if (!dollarNames && !isDollarName) {
            count += replace("$" + name, params.getParameter(name));
        }
    }
    return count;
}

bool Buffer::loadBuiltIn(const std::string& path) {
    Guard guard(lock);
    // Only the base name is looked up, so the directory in the path makes no difference.
    const BuiltInFile* file = findBuiltInFile(baseName(path));
    if (!file) return false;
    if (!appendBytes(reinterpret_cast<const char*>(file->data), static_cast<size_t>(file->length))) return false;
    // Text gets the NUL that replace needs; other types stay as they are, since the extra byte
    // would count in their length.
    if (isTextContentType(path)) terminate();
    return true;
}

bool Buffer::loadFile(const std::string& path) {
    Guard guard(lock);
    // A built-in file takes precedence over one on disk with the same base name.
    if (loadBuiltIn(path)) return true;
    std::string bytes;
    if (!readWholeFile(path, bytes)) return false;
    if (!appendBytes(bytes.data(), bytes.size())) {
        std::printf("Exception in Buffer::loadFile!\n");
        std::printf("(%s at line %d)\n", __FILE__, __LINE__);
        return false;
    }
    if (isTextContentType(path)) terminate();
    return true;
}
