#pragma once
// One HTTP connection on its own thread: read the request, parse it, keep it
// inside the web root, and dispatch it.
#include <memory>
#include <string>

#include "netlib/thread.h"
#include "platform/sockets.h"

class HttpConnection;

class HttpRequest : public Thread {
public:
    HttpRequest(SOCKET socket, int port);
    ~HttpRequest() override;
    void Run() override;

private:
    SOCKET socket;
    int port;
    std::unique_ptr<HttpConnection> record;
};

// The request-path helpers, shared with their tests.
// "%" and two hex digits become that byte; anything else stays, "+" included.
std::string decodeUrl(const std::string& raw);
void collapseDotDot(std::string& name);
// Base64 (RFC 2045 alphabet); other characters are skipped; at most maxBytes out.
std::string decodeBase64(const std::string& text, size_t maxBytes);
