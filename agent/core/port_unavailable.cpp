/*
 * Turns a port, a server name and a socket error into the one sentence that PortUnavailable
 * carries, with wordings of its own for a port in use and for denied permission.
 */
#include "agent/core/port_unavailable.h"

#include "platform/sockets.h"

const char* const kWebServerName = "web server";
const char* const kBandwidthListenerName = "TCP bandwidth test listener";
const char* const kReflectorName = "response time packet reflector";

namespace {

constexpr int kFirstUnprivilegedPort = 1024;

std::string withoutFinalStop(std::string text) {
    // The system's text may end in a full stop, and explain adds one itself.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string explain(int port, const std::string& server, int socketError) {
    const std::string named = "Port " + std::to_string(port) + " (" + server + ")";
    if (socketError == WSAEADDRINUSE) return named + " is in use by another program.";
    if (socketError == WSAEACCES) {
        // Port 80 gets the hint about administrator rights; port 1024 does not.
        return named + " cannot be opened: permission denied" +
               (port < kFirstUnprivilegedPort ? " (ports below 1024 need administrator rights)." : ".");
    }
    return named + " cannot be opened: " + withoutFinalStop(socketErrorText(socketError)) + ".";
}

}  // namespace

// The sentence is built here, so what() only hands out a pointer, valid while the exception lives.
PortUnavailable::PortUnavailable(int port, const std::string& server, int socketError)
    : socketError(socketError), sentence(explain(port, server, socketError)) {}
