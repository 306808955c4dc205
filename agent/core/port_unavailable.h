#pragma once
// A server of the agent that cannot open its port, told in one sentence that
// names the port, the server and why: the agent then ends instead of running
// on without it.
#include <exception>
#include <string>

#include "netlib/socket_exception.h"

// The servers as the sentences name them.
extern const char* const kWebServerName;
extern const char* const kBandwidthListenerName;
extern const char* const kReflectorName;

class PortUnavailable : public std::exception {
public:
    PortUnavailable(int port, const std::string& server, int socketError);
    // "Port 4047 (response time packet reflector) is in use by another program."
    const char* what() const noexcept override { return sentence.c_str(); }
    int getSocketError() const { return socketError; }

private:
    int socketError;
    std::string sentence;
};

// Runs open, which opens the server's port; a socket failure out of it
// becomes a PortUnavailable for that port and server.
template <class Open>
void openServerPort(int port, const char* server, Open&& open) {
    try {
        open();
    } catch (const SocketException& e) {
        throw PortUnavailable(port, server, e.getErrorCode());
    }
}
