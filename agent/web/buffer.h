#pragma once
// A growable byte buffer with its own lock: received requests, replies under
// construction and pages built from templates with "$name" placeholders.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sockets.h"

class Parameters;

// The length of a request or reply head up to and including the empty line
// that ends it; 0 while that line has not arrived. A line ends with LF, or
// CR LF; the request reader splits the head into lines by the same rule.
size_t requestHeadLength(const char* data, size_t length);

// The same rule over bytes that arrive piece by piece: each byte is looked at
// once, however small the pieces.
class HeadEndFinder {
public:
    // The head's length once data[0, length) holds its end, else 0. Each call
    // passes the bytes of the call before and what arrived since.
    size_t find(const char* data, size_t length);

private:
    size_t scanned = 0;
    size_t lineStart = 0;  // of the line not yet ended
};

// How Buffer::receiveRequest ended.
enum class ReceiveEnd { HeadComplete, Closed, TooLarge, TimedOut };

class Buffer {
public:
    Buffer() = default;
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Frees the storage; length, capacity and read position become 0.
    void clear();

    void append(const void* bytes, size_t count);
    void append(const char* text);  // without a NUL
    void append(int value);         // its decimal text
    void append(const std::string& text, bool addNewline = false);
    // Appends one NUL: a text page ends with it, and it counts in the length.
    void terminate();
    void appendCrLf();

    int getLength() const;
    // The nominal capacity: a multiple of the 500-byte growth step.
    size_t getCapacity() const;
    // The bytes ("" when empty); valid until the buffer next changes.
    const char* getData() const;
    // The bytes up to the first NUL.
    std::string toString() const;

    // The next line, split in place at CR, LF or CR LF; nullptr after the last.
    // Terminates the buffer first when it is not.
    char* getLine();

    // Appends what arrives, in pieces of at most 500 bytes, until the bytes
    // received hold the empty line that ends a head (requestHeadLength).
    // closed is true when a receive returned 0 or failed. A head longer than
    // maxBytes is TooLarge; timeoutMs >= 0 bounds the whole read. headLength,
    // when given, receives the head's length on HeadComplete. waitingOnClient,
    // when given, is called once, before the first wait for bytes that have
    // not arrived.
    ReceiveEnd receiveRequest(SOCKET s, bool& closed, size_t maxBytes = SIZE_MAX, int timeoutMs = -1,
                              size_t* headLength = nullptr, const std::function<void()>& waitingOnClient = nullptr);
    // Sends every byte, then closes the socket when asked; true when all went out.
    bool send(SOCKET s, bool closeAfter);
    // Writes the bytes exactly, replacing the file whole (an existing file keeps
    // its mode); false, with a line on standard output, on failure.
    bool saveToFile(const std::string& path) const;

    // Replaces every occurrence of name in the text (up to the first NUL) of a
    // terminated buffer; inserted text is not searched again. Returns the count.
    int replace(const std::string& name, const char* value);
    int replace(const std::string& name, const std::string& value);
    int replace(const std::string& name, int value);
    int replace(const std::string& name, const std::ostringstream& value);
    // dollarNames false: "$" + name by the raw value, for names without "$".
    // dollarNames true: names beginning with "$" by the HTML-escaped value.
    int replaceParameters(const Parameters& params, bool dollarNames);

    // A built-in file of the path's base name, else the file on disk (regular
    // files only). Text types are terminated.
    bool loadFile(const std::string& path);
    bool loadBuiltIn(const std::string& path);

private:
    static constexpr size_t growthStep = 500;

    bool appendBytes(const char* bytes, size_t count);
    bool isTerminated() const;

    std::vector<char> data;
    size_t capacity = 0;
    size_t readPosition = 0;
    mutable std::recursive_mutex lock;
};
