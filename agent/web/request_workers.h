#pragma once
// The threads that serve the web server's connections. Each one, when it has
// a turn (accept_turns.h), accepts a connection on the listening socket and
// serves it to the end, then the next, so no thread is made or ended per
// request. A new one is started
// when the last one waiting for a connection takes one, up to a limit (past
// it, connections wait in the listen queue); one that has waited a whole
// accept time-out while others wait too ends, so a burst's threads and their
// memory go again.
#include <memory>

#include "platform/sockets.h"

// The listening socket's time-out: a worker that waited this long for a
// connection, while others wait too, ends.
constexpr int kAcceptTimeoutMs = 5000;

struct ServerLimits {
    int requestDeadlineMs = 10000;  // head and body of one request together
    int maxConnections = 0;         // served at once
    int maxConnectionsPerPeer = 0;  // held at once by one client address
};
// Sized by the descriptors the process may hold.
ServerLimits defaultServerLimits();

class RequestWorkers {
public:
    RequestWorkers(SOCKET listener, int port, const ServerLimits& limits);
    ~RequestWorkers();
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    // Serves on the calling thread as one of the workers until the agent shuts
    // down; then wakes the others and returns once they have ended (or after a
    // bounded wait), never while one still waits on the listening socket.
    void serve();

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};
