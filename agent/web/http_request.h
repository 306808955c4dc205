#pragma once
// One HTTP connection on its own thread: read the request, parse it, keep it
// inside the web root, and dispatch it.
#include <stddef.h>

#include <functional>
#include <memory>
#include <string>

#include "netlib/thread.h"
#include "platform/sockets.h"

class HttpConnection;

class HttpRequest : public Thread {
public:
    // peer: the client's address when accept told it already.
    HttpRequest(SOCKET socket, int port, const sockaddr_in* peer = nullptr);
    ~HttpRequest() override;
    void Run() override;

    // Called once when the request has not all arrived and its reading waits on the client.
    std::function<void()> waitingOnClient;

private:
    SOCKET socket;
    int port;
    sockaddr_in peer{};
    bool knowsPeer = false;
    std::unique_ptr<HttpConnection> record;
};

// The steps of Run, each a function of its input alone.

// The parts of the request line; path and query are still %-encoded.
struct RequestLine {
    std::string method;
    std::string rawPath;
    std::string query;     // after the first "?"; empty without one
    std::string protocol;  // everything after the blank behind the URL
};
// false ("Can't parse request.") without a method, a URL or a blank behind it.
bool parseRequestLine(const std::string& line, RequestLine& parsed);
// Takes what the server uses from one header line into the request record.
void readHeaderLine(const char* line, HttpConnection& request, size_t& contentLength);
// The request line and the header lines of a head (its bytes up to the empty
// line that ends it) into the record; false when the request line cannot be parsed.
bool parseRequestHead(const char* head, size_t length, RequestLine& requestLine, HttpConnection& request,
                      size_t& contentLength);
// Sets the record's path, file and filename from the raw path: "" when the
// file lies inside the web root, else the text of the 400 reply.
std::string resolveRequestPath(const std::string& rawPath, const std::string& webRoot, HttpConnection& request);

// The request-path helpers, shared with their tests.
// "%" and two hex digits become that byte; anything else stays, "+" included.
std::string decodeUrl(const std::string& raw);
void collapseDotDot(std::string& name);
// Base64 (RFC 2045 alphabet); other characters are skipped; at most maxBytes out.
std::string decodeBase64(const std::string& text, size_t maxBytes);
