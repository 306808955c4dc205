#pragma once
// The receiving end of a streaming test: a UDP socket on the stream
// destination port that hands each stream packet from the remote agent to
// the test's result until the time limit, a cancel or the shutdown.
#include <netinet/in.h>

#include <atomic>
#include <memory>

#include "agent/tests/shutdown_watch.h"
#include "agent/tests/stream_packet_filter.h"
#include "netlib/thread.h"
#include "platform/sockets.h"
#include "platform/threads.h"

class TestResult;

class StreamClient : public Thread {
public:
    // Takes packetSize-byte stream packets sent from source. Gives the result
    // its report interval and the streaming test type.
    StreamClient(int localPort, int packetSize, int flowRate, int reportInterval, int timeLimit,
                 std::shared_ptr<TestResult> result, in_addr source);
    ~StreamClient() override;

    // Binds the port asked for, never sharing it; when another test holds it,
    // a port the system chooses. Throws SocketException when neither works.
    void open();
    // The port asked for until open, then the port bound.
    int getPort() const { return port; }
    // Called as the stream is asked for: what arrives before could only
    // belong to an earlier stream.
    void streamRequested() { filter.requested(monotonicMicros()); }
    void Run() override;

private:
    bool stopRequested();

    std::atomic<int> port;
    int packetSize;
    int timeLimit;
    std::shared_ptr<TestResult> result;
    StreamPacketFilter filter;
    SOCKET sock = INVALID_SOCKET;
    ShutdownWatch shutdown;
};
