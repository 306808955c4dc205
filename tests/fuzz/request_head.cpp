// The request reader's head: where it ends, however the bytes arrive, and
// what the request line and headers put into the request record; a path it
// accepts stays inside the web root.
#include <algorithm>
#include <vector>

#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_request.h"
#include "fuzz_check.h"

namespace {

const std::string kWebRoot = "/srv/velmo/htdocs";

// The head's end found as the bytes arrive in pieces of 1 to 13 bytes, the
// sizes taken from the bytes themselves.
size_t headEndInPieces(const char* bytes, size_t size) {
    HeadEndFinder finder;
    size_t arrived = 0;
    while (arrived < size) {
        arrived += std::min(size - arrived, size_t(1) + static_cast<unsigned char>(bytes[arrived]) % 13);
        if (size_t end = finder.find(bytes, arrived)) return end;
    }
    return 0;
}

// An empty line ends the head: an LF right after the start or after another
// LF, with at most one CR between.
void checkHeadEnd(const char* bytes, size_t end) {
    FUZZ_CHECK(bytes[end - 1] == '\n');
    const size_t lineStart = end >= 2 && bytes[end - 2] == '\r' ? end - 2 : end - 1;
    FUZZ_CHECK(lineStart == 0 || bytes[lineStart - 1] == '\n');
    FUZZ_CHECK(requestHeadLength(bytes, end - 1) == 0);
}

bool hasSeparator(const std::string& text) { return text.find_first_of(" \t\r\n") != std::string::npos; }

// Neither a leading separator nor a ".." segment, with "/" and "\" both
// taken as separators. Empty is the web root itself ("/a/.." collapsed).
bool staysInside(const std::string& file) {
    if (file.empty()) return true;
    if (file[0] == '/' || file[0] == '\\') return false;
    size_t start = 0;
    for (size_t end; start <= file.size(); start = end + 1) {
        end = std::min(file.find_first_of("/\\", start), file.size());
        if (file.compare(start, end - start, "..") == 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t end = requestHeadLength(bytes, size);
    FUZZ_CHECK(headEndInPieces(bytes, size) == end);
    if (end > 0) checkHeadEnd(bytes, end);

    // A client that closed before the empty line has sent all its head.
    HttpConnection request(INVALID_SOCKET, sockaddr_in{});
    RequestLine line;
    size_t contentLength = 0;
    if (!parseRequestHead(bytes, end > 0 ? end : size, line, request, contentLength)) return 0;
    FUZZ_CHECK(!line.method.empty() && !hasSeparator(line.method));
    FUZZ_CHECK(!hasSeparator(line.rawPath) && !hasSeparator(line.query));
    FUZZ_CHECK(line.rawPath.find('?') == std::string::npos);
    FUZZ_CHECK(request.query == line.query && request.protocol == line.protocol);
    FUZZ_CHECK(request.authorization.size() <= 999);
    FUZZ_CHECK(request.ifModifiedSince >= -1);

    if (!resolveRequestPath(line.rawPath, kWebRoot, request).empty()) return 0;
    FUZZ_CHECK(request.path[0] == '/');
    for (unsigned char c : request.path) FUZZ_CHECK(c >= 32 && c != 127);
    FUZZ_CHECK(staysInside(request.file));
    FUZZ_CHECK(request.filename == kWebRoot + "/" + request.file);
    return 0;
}
