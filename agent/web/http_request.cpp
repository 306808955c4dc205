/*
 * Reads one HTTP request from an accepted socket on its own thread and hands it to an
 * HttpConnection to be answered. Run receives the head, splits it into lines, fills the
 * connection's fields from them, reads a POST body, turns the URL into a file name and calls
 * serve. A step that fails sends an error reply and ends the run, so later steps can rely on the
 * earlier ones. Head and body share one deadline, so a slow client cannot gain time by sending in
 * small pieces. The socket belongs to the thread object until a reply has been sent.
 */
#include "agent/web/http_request.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "agent/core/performance_agent.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_date.h"
#include "agent/web/http_server.h"
#include "netlib/socket_exception.h"
#include "platform/deadline.h"
#include "platform/paths.h"

namespace {

const size_t kMaxRequestHead = 16 * 1024;
// Compared with the announced Content-Length before the rest of the body is read: 65536 bytes
// pass, 65537 are refused.
const size_t kMaxFormBody = 64 * 1024;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Ignores case, so "get" counts as GET.
bool isMethod(const std::string& method, const char* name) { return strcasecmp(method.c_str(), name) == 0; }

// The value of a header line when the line begins with that name and its colon.
bool headerValue(const char* line, const char* name, std::string& value) {
    // The name includes its colon, so "Host:" does not match a line "Hostname: x". Blanks before
    // the value are skipped, those behind it are kept.
    size_t length = strlen(name);
    if (strncasecmp(line, name, length) != 0) return false;
    const char* p = line + length;
    while (*p == ' ' || *p == '\t') ++p;
    value = p;
    return true;
}

bool isBrowserHeader(const char* line) {
    // "Sec-Fetch-" has no colon because it stands for a whole family of headers, whichever of them
    // comes.
    for (const char* name : {"Origin:", "Referer:", "Cookie:", "Sec-Fetch-"}) {
        if (strncasecmp(line, name, strlen(name)) == 0) return true;
    }
    return false;
}

// -1 marks a character that is no hex digit; decodeUrl relies on it to leave malformed escapes
// alone.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hasControlCharacter(const std::string& text) {
    // Unsigned, because with a signed char the Latin-1 byte 233 would be -23 and count as a
    // control character.
    for (unsigned char c : text) {
        if (c < 32 || c == 127) return true;
    }
    return false;
}

// Any segment "..", with both "/" and "\" as separators, or a leading separator.
bool leavesWebRoot(const std::string& file) {
    if (!file.empty() && (file[0] == '/' || file[0] == '\\')) return true;
    size_t start = 0;
    // i runs up to size() itself so that the last segment, which no separator ends, is tested too:
    // in "a/.." that is the segment starting at 2. Names such as "..." or "..a" pass, as the
    // length must be exactly 2.
    for (size_t i = 0; i <= file.size(); ++i) {
        if (i == file.size() || file[i] == '/' || file[i] == '\\') {
            if (file.compare(start, i - start, "..") == 0 && i - start == 2) return true;
            start = i + 1;
        }
    }
    return false;
}

// Kept apart because Run answers TimedOut with 408 and Closed with 400.
enum class BodyEnd { Complete, TimedOut, Closed };

// Reads the rest of a form sent with POST, up to its Content-Length, by the
// request's deadline. The body begins with what arrived behind the head.
BodyEnd readFormBody(SOCKET socket, const std::string& early, size_t contentLength, const Deadline& deadline,
                     std::string& body, const std::function<void()>& waitingOnClient) {
    // Bytes beyond Content-Length are dropped: with a length of 10 and 14 early bytes, 10 are kept
    // and the loop never runs.
    body.assign(early, 0, contentLength);
    // The callback may be empty, and it is called only when the client still owes part of the
    // body.
    if (body.size() < contentLength && waitingOnClient) waitingOnClient();
    while (body.size() < contentLength) {
        if (deadline.passed()) return BodyEnd::TimedOut;
        int ready = sockWaitReadable(socket, deadline.remainingMs());
        if (ready == 0) return BodyEnd::TimedOut;
        char chunk[4096];
        size_t want = contentLength - body.size();
        // Asks for no more than is missing: with 5000 bytes to go, at most 4096 and then the rest.
        // A failed wait, a receive error and a closed connection all end as Closed.
        int n = ready < 0 ? -1 : sockRecv(socket, chunk, static_cast<int>(want < sizeof chunk ? want : sizeof chunk));
        if (n <= 0) return BodyEnd::Closed;
        body.append(chunk, static_cast<size_t>(n));
    }
    return BodyEnd::Complete;
}

// The head's lines, split by the rule that found its end: LF, or CR LF.
std::vector<std::string> headLines(const char* data, size_t length) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The step at i == length handles a last line without LF. Empty lines are kept, since
    // parseRequestHead stops at one, but nothing is added behind a final LF: "GET / HTTP/1.0", CR
    // LF, CR LF gives two entries, the second empty.
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && data[i] != '\n') continue;
        size_t end = i;
        if (end > start && data[end - 1] == '\r' && i < length) --end;
        if (i < length || end > start) lines.emplace_back(data + start, end - start);
        start = i + 1;
    }
    return lines;
}

// Content-Length as a count; a value that is no number counts as none, one
// too large for the count as the largest.
size_t parseContentLength(const std::string& value) {
    size_t length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        const size_t digit = static_cast<size_t>(c - '0');
        // Tested before multiplying, since a wrapped result could be small enough to pass the
        // kMaxFormBody test in Run; SIZE_MAX cannot.
        if (length > (SIZE_MAX - digit) / 10) return SIZE_MAX;
        length = length * 10 + digit;
    }
    return length;
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and no further. An incomplete or malformed
// escape such as "%4" or "%zz" stays as it is, and so does "+".
std::string decodeUrl(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

void collapseDotDot(std::string& name) {
    for (size_t at; (at = name.find("/../")) != std::string::npos;) {
        size_t before = at == 0 ? std::string::npos : name.rfind('/', at - 1);
        if (before == std::string::npos) break;
        // Removes the folder together with the "/.." behind it. In "a/b/../c", at is 3 and before
        // is 1, so 5 characters go and "a/c" remains. Without an earlier slash, as in "a/../b",
        // the loop stops and leavesWebRoot then refuses the name.
        name.erase(before, at + 3 - before);
    }
    // The same for a name that ends in "/..": "a/b/.." becomes "a". The size test keeps size() - 4
    // from wrapping below zero.
    while (name.size() > 3 && name.compare(name.size() - 3, 3, "/..") == 0) {
        size_t before = name.rfind('/', name.size() - 4);
        if (before == std::string::npos) break;
        name.erase(before);
    }
}

// Each character adds 6 bits, and whenever 8 or more are waiting the oldest 8 become a byte. "QT"
// holds 16 and 19, which is 1043 in 12 bits; shifted right by 4 that is 65, "A", with 4 bits left
// over. Characters outside the alphabet, "=" among them, are skipped, and leftover bits at the end
// are dropped.
std::string decodeBase64(const std::string& text, size_t maxBytes) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            if (out.size() >= maxBytes) break;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

bool parseRequestLine(const std::string& line, RequestLine& parsed) {
    size_t methodEnd = 0;
    while (methodEnd < line.size() && !isSeparator(line[methodEnd])) ++methodEnd;
    size_t urlStart = methodEnd;
    while (urlStart < line.size() && isSeparator(line[urlStart])) ++urlStart;
    size_t urlEnd = urlStart;
    while (urlEnd < line.size() && !isSeparator(line[urlEnd])) ++urlEnd;
    // A separator must follow the URL, so a bare "GET /x" without a protocol is refused.
    if (methodEnd == 0 || urlEnd == urlStart || urlEnd >= line.size()) return false;
    parsed.method = line.substr(0, methodEnd);
    const std::string url = line.substr(urlStart, urlEnd - urlStart);
    const size_t question = url.find('?');
    // Without a "?" the position is npos and substr takes the whole URL. Only the first "?"
    // splits: "/a?b=1?c" has the query "b=1?c".
    parsed.rawPath = url.substr(0, question);
    parsed.query = question == std::string::npos ? "" : url.substr(question + 1);
    // Skips exactly one separator and keeps the rest as it came; notModifiedSince later compares
    // this text with "HTTP/1.1" exactly.
    parsed.protocol = line.substr(urlEnd + 1);
    return true;
}

void readHeaderLine(const char* line, HttpConnection& request, size_t& contentLength) {
    // Stands outside the chain below because a line such as Origin must both set this flag and be
    // stored. When a stored header is repeated, the last one wins.
    if (isBrowserHeader(line)) request.browserHeaders = true;
    std::string value;
    if (headerValue(line, "Authorization:", value)) {
        // Skips six characters, the length of "Basic ", and keeps at most 999 decoded bytes. A
        // shorter value gives an empty text, which checkAuthorization refuses.
        request.authorization = decodeBase64(value.size() > 6 ? value.substr(6) : "", 1000).substr(0, 999);
        request.hasAuthorization = true;
    } else if (headerValue(line, "If-Modified-Since:", value)) {
        // A date that cannot be parsed gives -1, the same as no header at all.
        request.ifModifiedSince = parseHttpDate(value.c_str());
    } else if (headerValue(line, "User-Agent:", value)) {
        request.userAgent = value;
        request.hasUserAgent = true;
    } else if (headerValue(line, "Content-Length:", value)) {
        contentLength = parseContentLength(value);
    } else if (headerValue(line, "Host:", value)) {
        request.site.host = value;
    } else if (headerValue(line, "Origin:", value)) {
        request.site.origin = value;
        request.site.hasOrigin = true;
    } else if (headerValue(line, "Sec-Fetch-Site:", value)) {
        request.site.fetchSite = value;
    } else if (headerValue(line, "Sec-Fetch-Mode:", value)) {
        request.site.fetchMode = value;
    } else if (headerValue(line, "Sec-Fetch-Dest:", value)) {
        request.site.fetchDest = value;
    }
}

bool parseRequestHead(const char* head, size_t length, RequestLine& requestLine, HttpConnection& request,
                      size_t& contentLength) {
    const std::vector<std::string> lines = headLines(head, length);
    if (!parseRequestLine(lines.empty() ? "" : lines[0], requestLine)) return false;
    request.protocol = requestLine.protocol;
    request.query = requestLine.query;
    // Headers end at the first empty line. contentLength is changed only by a Content-Length line,
    // so the caller must set it to 0 beforehand.
    for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) readHeaderLine(lines[i].c_str(), request, contentLength);
    return true;
}

std::string resolveRequestPath(const std::string& rawPath, const std::string& webRoot, HttpConnection& request) {
    // Decoding comes first so that the tests below see the real characters: "/x/a/%2e%2e/b"
    // becomes the file "x/b". Joining with the web root comes last, so filename is set only for an
    // accepted name. An empty result means success, other text is the message for the 400 reply.
    request.path = decodeUrl(rawPath);
    if (request.path.empty() || request.path[0] != '/' || hasControlCharacter(request.path)) return "Bad filename.";
    request.file = request.path.substr(1);
    if (request.file.empty()) request.file = "index.htm";
    collapseDotDot(request.file);
    if (leavesWebRoot(request.file)) return "Illegal filename.";
    request.filename = joinPath(webRoot, request.file);
    return "";
}

HttpRequest::HttpRequest(SOCKET s, int controlPort, const sockaddr_in* acceptedFrom)
    : Thread("HttpRequest"), socket(s), port(controlPort) {
    // Without an address from the accept, Run asks the socket for it.
    if (acceptedFrom) {
        peer = *acceptedFrom;
        knowsPeer = true;
    }
    kindName = "HttpRequest";
    if (PerformanceAgent* agent = PerformanceAgent::getInstance()) ++agent->numHttpRequests;
}

HttpRequest::~HttpRequest() {
    // A request that ended without a reply (an exception) still closes its connection.
    if (record && record->replySent()) return;
    sockClose(socket);
}

void HttpRequest::Run() {
    if (!knowsPeer && sockGetPeerName(socket, &peer) != 0) WARN_CHECK(true, true, "getpeername");
    HttpServer* server = HttpServer::getInstance();
    // One deadline for the head and the body together.
    const Deadline deadline(server->getLimits().requestDeadlineMs);

    Buffer received;
    bool closed = false;
    size_t headLength = 0;
    const ReceiveEnd end =
        received.receiveRequest(socket, closed, kMaxRequestHead, deadline.remainingMs(), &headLength, waitingOnClient);
    // Created before the outcome of the receive is examined, because the error replies are sent
    // through it too.
    record = std::make_unique<HttpConnection>(socket, peer);
    HttpConnection& request = *record;
    if (end == ReceiveEnd::TooLarge) {
        request.sendError(400, "Bad Request", nullptr, "Request too large.");
        return;
    }
    if (end == ReceiveEnd::TimedOut) {
        request.sendError(408, "Request Timeout", nullptr, "The request did not arrive in time.");
        return;
    }
    // A client that closed its side has sent all of its head it ever will.
    const size_t length = static_cast<size_t>(received.getLength());
    // Without a complete head, everything received is taken as the head, which leaves no early
    // body bytes below.
    if (end != ReceiveEnd::HeadComplete) headLength = length;
    RequestLine requestLine;
    size_t contentLength = 0;
    if (!parseRequestHead(received.getData(), headLength, requestLine, request, contentLength)) {
        request.sendError(400, "Bad Request", nullptr, "Can't parse request.");
        return;
    }
    request.url = "http://" + server->getHostName() + ":" + std::to_string(port) + requestLine.rawPath +
                  (request.query.empty() ? "" : "?" + request.query);

    const std::string& method = requestLine.method;
    if (!isMethod(method, "GET") && !isMethod(method, "HEAD") && !isMethod(method, "POST")) {
        request.sendError(501, "Not Implemented", nullptr, "That method is not implemented.");
        return;
    }
    // A POST without a usable Content-Length goes on with an empty body, and bytes behind the head
    // of other methods are not looked at.
    if (isMethod(method, "POST") && contentLength > 0) {
        if (contentLength > kMaxFormBody) {
            request.sendError(400, "Bad Request", nullptr, "Request too large.");
            return;
        }
        // The receive may have read past the head: with 300 bytes received and a head of 250, the
        // last 50 begin the body.
        const std::string early(received.getData() + headLength, length - headLength);
        switch (readFormBody(socket, early, contentLength, deadline, request.body, waitingOnClient)) {
            case BodyEnd::Complete: break;
            case BodyEnd::TimedOut:
                request.sendError(408, "Request Timeout", nullptr, "The request did not arrive in time.");
                return;
            case BodyEnd::Closed:
                request.sendError(400, "Bad Request", nullptr, "The request ended before its body.");
                return;
        }
    }

    std::string problem = resolveRequestPath(requestLine.rawPath, server->getHtdocsDir(), request);
    if (!problem.empty()) {
        request.sendError(400, "Bad Request", nullptr, problem);
        return;
    }
    request.serve();
}
