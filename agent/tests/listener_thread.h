#pragma once
// The always-running bandwidth listener: it accepts the TCP streams of other
// agents' bandwidth tests and receives each through a SocketReaderThread of
// its own, which reports into a new test result.
//
// Idle or hostile connections must not hold threads, fill the test log or
// delay shutdown: a connection waits, without a thread and without a result,
// until its first bytes arrive, and is dropped when it ends first, when none
// come in time or when newer connections need its place; streams are
// received by a bounded number of readers, and a reader whose sender falls
// silent ends.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "netlib/socket.h"
#include "netlib/thread.h"
#include "platform/deadline.h"

class ListenerThread : public Socket, public Thread {
public:
    // Binds and listens at once (port 0 lets the system choose; the port field
    // then holds the port bound). Throws SocketException when that fails.
    ListenerThread(int mode, int port, bool udp, const std::string& name);
    void Run() override;
    // Ends the accept loop at once, without the agent's shutdown; the
    // listening socket takes no more connections.
    void requestStop();

    static constexpr int kMaxReaders = 16;
    static constexpr int kMaxWaiting = 64;
    static constexpr int kFirstBytesWaitMs = 5000;
    static constexpr int kIdleTimeoutMs = 10000;

private:
    struct Waiting {
        SOCKET sock;
        Deadline firstBytesBy;
    };
    int waitMs(bool readerFree) const;
    void acceptAll();
    void handOver(SOCKET accepted);
    bool shouldRun();

    const int mode;
    std::atomic<bool> stopRequested{false};
    bool reportedAcceptFailure = false;  // the agent-log line is written once
    std::vector<Waiting> waiting;  // oldest first
    std::shared_ptr<std::atomic<int>> readers = std::make_shared<std::atomic<int>>(0);
};
