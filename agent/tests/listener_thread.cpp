#include "agent/tests/listener_thread.h"

#include <vector>

#include "agent/core/performance_agent.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/tests/socket_threads.h"
#include "netlib/agent_log.h"
#include "netlib/shutdown_state.h"
#include "platform/threads.h"

namespace {

constexpr int kNoTimeLimit = -1;
constexpr int kReadersFullSliceMs = 50;
constexpr int kAcceptBackOffMs = 100;

// One received stream: it owns its connection, which closes when the
// receive loop has ended, and its place among the listener's readers.
class ReceivedStream : public SocketReaderThread {
public:
    ReceivedStream(int mode, std::unique_ptr<Socket> connection, std::shared_ptr<TestResult> result,
                   std::shared_ptr<std::atomic<int>> readers)
        : SocketReaderThread(mode, *connection, false, std::move(result)),
          connection(std::move(connection)),
          readers(std::move(readers)) {
        ++*this->readers;
    }
    ~ReceivedStream() override { --*readers; }

private:
    std::unique_ptr<Socket> connection;
    std::shared_ptr<std::atomic<int>> readers;
};

}  // namespace

ListenerThread::ListenerThread(int mode, int port, bool udp, const std::string& name)
    : Socket(udp), Thread(name), mode(mode) {
    kindName = "ListenerThread";
    Listen(port);
    // Accepts only when the wait says a connection is there.
    sockSetNonBlocking(sock, true);
}

bool ListenerThread::shouldRun() { return !stopRequested && !PerformanceAgent::isShuttingDown(); }

void ListenerThread::requestStop() {
    stopRequested = true;
    // Wakes the wait; the loop then sees the request.
    sockShutdownReceive(sock);
}

// Until the first of the waiting connections runs out of time to send.
int ListenerThread::waitMs(bool readerFree) const {
    if (!readerFree) return kReadersFullSliceMs;
    return waiting.empty() ? kNoTimeLimit : waiting.front().firstBytesBy.remainingMs();
}

void ListenerThread::Run() {
    // The shutdown ends the wait at once, as a connection does.
    const EventDescriptor shutdown = shutdownSignal();
    std::vector<SOCKET> polled;
    std::vector<char> readable;
    while (shouldRun()) {
        // With every reader busy, waiting connections are not looked at (they
        // would be readable at once): the wait is short instead.
        const bool readerFree = *readers < kMaxReaders;
        const size_t looked = readerFree ? waiting.size() : 0;
        polled.assign(1, sock);
        for (size_t i = 0; i < looked; ++i) polled.push_back(waiting[i].sock);
        if (shutdown.get() >= 0) polled.push_back(shutdown.get());
        readable.assign(polled.size(), 0);
        const int ready =
            sockWaitReadableAny(polled.data(), readable.data(), static_cast<int>(polled.size()), waitMs(readerFree));
        if (ready < 0) {
            Sleep(kReadersFullSliceMs);
            continue;
        }
        // Oldest first; a connection goes to a reader once it has something to read.
        std::vector<Waiting> still;
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (i < looked && readable[i + 1] && *readers < kMaxReaders) {
                handOver(waiting[i].sock);
            } else if (waiting[i].firstBytesBy.passed()) {
                sockClose(waiting[i].sock);
            } else {
                still.push_back(waiting[i]);
            }
        }
        waiting.swap(still);
        if (readable[0]) acceptAll();
    }
    for (const Waiting& w : waiting) sockClose(w.sock);
    waiting.clear();
}

void ListenerThread::acceptAll() {
    for (int i = 0; i < kMaxWaiting; ++i) {
        const int accepted = Accept();
        if (accepted < 0 && wsaIsOutOfResources(wsaGetLastError())) {
            // The connection stays queued and the socket readable: without a
            // pause the loop would spin while the descriptors stay taken.
            if (!reportedAcceptFailure) {
                agentLog().append("The bandwidth listener cannot accept for lack of descriptors or memory; "
                                  "it pauses briefly before each new try.\n");
            }
            reportedAcceptFailure = true;
            Sleep(kAcceptBackOffMs);
        }
        if (accepted <= 0) return;  // none left, or shutting down
        if (static_cast<int>(waiting.size()) >= kMaxWaiting) {
            sockClose(waiting.front().sock);
            waiting.erase(waiting.begin());
        }
        waiting.push_back(Waiting{accepted, Deadline(kFirstBytesWaitMs)});
    }
}

void ListenerThread::handOver(SOCKET accepted) {
    // The stream's first bytes are here: the receiver's clock starts now, not
    // when its thread gets going, while the sender's bytes fill the buffers.
    const int64_t firstBytesUs = monotonicMicros();
    sockaddr_in peer{};
    TestLog* log = TestLog::instance();
    std::shared_ptr<TestResult> result;
    // A connection that ended or was reset before its first byte makes no
    // result: strangers that only connect must not push tests out of the log.
    if (sockHasBytes(accepted) != 1 || sockGetPeerName(accepted, &peer) != 0 || !log ||
        !(result = log->newTestResult())) {
        sockClose(accepted);
        return;
    }
    sockSetRecvTimeout(accepted, kIdleTimeoutMs);
    auto connection = std::make_unique<Socket>(false);
    connection->sock = accepted;
    auto* stream = new ReceivedStream(mode, std::move(connection), result, readers);
    stream->engine().startClockAt(firstBytesUs);
    if (!stream->Start()) {
        delete stream;
        result->setFinalResults("The stream could not be received: the agent could not make a thread for it.");
        result->setState(TestDone);
    }
}
