#pragma once
// One plain HTTP GET request to another agent, and its whole reply.
#include <netinet/in.h>

#include <functional>
#include <string>

#include "agent/web/buffer.h"

class Socket;

// How long connecting, sending and the whole reply may take together.
constexpr int kAgentRequestTimeoutMs = 10000;

class Request {
public:
    Request(const std::string& host, int port, const std::string& page, int timeoutMs = kAgentRequestTimeoutMs);
    Request(in_addr address, int port, const std::string& page, int timeoutMs = kAgentRequestTimeoutMs);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // 0 when the request could not be sent, else the reply's length counting
    // its terminating NUL (so at least 1).
    int ask();
    // The same on a socket already connected to the agent; closes it.
    int askOn(Socket& connected);
    Buffer& getResponse() { return response; }

private:
    int exchange(Socket& socket);
    // Whatever work throws is logged; the result is then the reply's length so far.
    int withFailuresLogged(const std::function<int()>& work);

    std::string host;  // empty: the request goes to address
    int port;
    std::string page;
    int timeoutMs;
    Buffer response;
    in_addr address{};
};
