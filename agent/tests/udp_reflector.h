#pragma once
// The packet reflector that answers other agents' response-time tests: a
// reader thread receives each probe, stamps its receive time and queues it;
// a writer thread stamps the send time and sends it back to its sender.
#include <atomic>
#include <memory>

#include "agent/tests/packet_queue.h"
#include "netlib/socket.h"

// What the reflector shares with its two threads; shared, so a thread that
// outlives the reflector's wait for it (a forced stop at exit) still finds it.
struct ReflectorState {
    Socket socket{true};
    PacketQueue queue;
    std::atomic<bool> stopping{false};
};

class UdpReflectorReaderThread;
class UdpReflectorWriterThread;

class UdpReflector {
public:
    explicit UdpReflector(int port);
    // Ends both loops and waits (briefly) for the threads to finish.
    ~UdpReflector();
    UdpReflector(const UdpReflector&) = delete;
    UdpReflector& operator=(const UdpReflector&) = delete;

    // Binds (port 0 lets the system choose) and starts the writer, then the
    // reader. Throws SocketException when the bind fails; false when a thread
    // could not be made (nothing is left running then).
    bool start();
    // Wakes the writer, which then sees the agent's shutdown.
    void wake();
    // Ends both loops at once, without the agent's shutdown; the socket
    // receives nothing more.
    void stop();
    int getPort() const { return port; }

private:
    int port;
    std::shared_ptr<ReflectorState> state = std::make_shared<ReflectorState>();
    std::unique_ptr<UdpReflectorWriterThread> writer;
    std::unique_ptr<UdpReflectorReaderThread> reader;
};
