// The TCP stream of the bandwidth test: the sender's and the receiver's loop.
#include <stdint.h>

#include "agent/core/performance_agent.h"
#include "agent/results/test_result.h"
#include "agent/tests/bandwidth_report.h"
#include "agent/tests/perf_socket.h"
#include "agent/tests/test_traffic.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"
#include "platform/deadline.h"
#include "platform/threads.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int kDefaultCloseWaitMs = 3000;

// Why a stream ended early, for the final results; nothing when the agent
// is shutting down (its sockets fail then by design).
std::string endSentence(int code, const char* timedOut, const char* failed) {
    if (PerformanceAgent::isShuttingDown()) return "";
    if (code == WSAETIMEDOUT) return timedOut;
    return failed + socketErrorTail(code);
}

}  // namespace

void PerfSocket::sendTcp() {
    makeBuffer();
    const int length = static_cast<int>(buffer.size());
    const SOCKET s = socket.sock;
    BandwidthReport report(*result, options.format);
    int64_t packetTime = monotonicMicros();
    report.start(packetTime, options.interval);
    const int64_t deadline = packetTime + options.timeLimit * kMicrosPerSecond;
    const int64_t amountLimit = options.amount;
    int64_t totalBytes = 0;
    // One send, one time stamp and the report check per buffer: the buffer
    // is made once and sent again and again.
    for (;;) {
        if (shouldStop(packetTime) || totalBytes >= amountLimit) break;
        if (packetTime >= deadline) {
            result->setRanEntireTime(true);
            break;
        }
        const int sent = sockSend(s, buffer.data(), length);
        packetTime = monotonicMicros();
        if (sent < 0) {
            const int code = wsaGetLastError();
            WARN_CHECK(true, true, "socket write return < 0");
            noteFailure(endSentence(code, "The test stopped: a send timed out, the remote agent took no more data.",
                                    "The test stopped: a send failed"));
            break;
        }
        report.check(packetTime, totalBytes);
        totalBytes += sent;
    }
    awaitReceiverClose();
    report.finish(monotonicMicros(), totalBytes, failureNote);
}

// Bandwidth is what the receiver saw: the stream has arrived when the
// receiver, having read it to its end, closes the connection.
void PerfSocket::awaitReceiverClose() {
    sockShutdownSend(socket.sock);
    if (!failureNote.empty()) return;  // no stream, or a broken one: nothing to wait for
    int waitMs = kDefaultCloseWaitMs;
    if (auto* timed = dynamic_cast<TimeoutSocket*>(&socket)) waitMs = timed->timeoutMs > 0 ? timed->timeoutMs : waitMs;
    const Deadline closedBy(waitMs);
    while (!closedBy.passed()) {
        if (sockWaitReadable(socket.sock, closedBy.remainingMs()) != 1) return;
        if (sockRecv(socket.sock, buffer.data(), static_cast<int>(buffer.size())) <= 0) return;
    }
}

void PerfSocket::recvTcp() {
    makeBuffer();
    const int length = static_cast<int>(buffer.size());
    const SOCKET s = socket.sock;
    sockaddr_in peer{};
    FAIL_CHECK(sockGetPeerName(s, &peer) != 0, true, "getpeername");
    BandwidthReport report(*result, options.format);
    int64_t packetTime = monotonicMicros();
    report.start(packetTime, options.interval);
    int64_t totalBytes = 0;
    while (!shouldStop(packetTime)) {
        const int received = sockRecv(s, buffer.data(), length);
        packetTime = monotonicMicros();
        report.check(packetTime, totalBytes);
        if (received == 0) break;  // the sender's end of the stream
        if (received < 0) {
            noteFailure(endSentence(wsaGetLastError(),
                                    "The stream ended: the sender went silent without closing it.",
                                    "The stream ended: a receive failed"));
            break;
        }
        totalBytes += received;
    }
    report.finish(monotonicMicros(), totalBytes, failureNote);
}
