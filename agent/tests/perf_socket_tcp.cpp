// The TCP stream of the bandwidth test: the sender's and the receiver's loop.
#include <stdint.h>

#include <algorithm>
#include <string>

#include "agent/core/performance_agent.h"
#include "agent/results/test_result.h"
#include "agent/tests/bandwidth_report.h"
#include "agent/tests/delivery_watch.h"
#include "agent/tests/perf_socket.h"
#include "agent/tests/test_traffic.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"
#include "platform/threads.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// The receiver's confirmation is awaited this long past the time limit at most.
constexpr int64_t kConfirmationBeyondLimitUs = 10 * kMicrosPerSecond;
// Between looks at the shutdown state and at what the receiver acknowledged.
constexpr int kCloseWaitSliceMs = 100;

// Why a stream ended early, for the final results; nothing when the agent
// is shutting down (its sockets fail then by design).
std::string endSentence(int code, const char* timedOut, const char* failed) {
    if (PerformanceAgent::isShuttingDown()) return "";
    if (code == WSAETIMEDOUT) return timedOut;
    return failed + socketErrorTail(code);
}

std::string joinSentences(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) return first + second;
    return first + "<br>" + second;
}

}  // namespace

void PerfSocket::sendTcp() {
    makeBuffer();
    const int length = static_cast<int>(buffer.size());
    const SOCKET s = socket.sock;
    BandwidthReport report(*result, options.format);
    int64_t packetTime = monotonicMicros();
    report.start(packetTime, options.interval);
    DeliveryWatch delivery(s, packetTime);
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
        const int64_t sendStart = packetTime;
        const int sent = sockSend(s, buffer.data(), length);
        packetTime = monotonicMicros();
        delivery.sampleNowAndThen(packetTime);
        if (sent < 0) {
            const int code = wsaGetLastError();
            // A receiver that acknowledged data while the send waited is slow, not gone.
            if (code == WSAETIMEDOUT && delivery.sample(packetTime) && delivery.lastGrowthUs() > sendStart) continue;
            WARN_CHECK(true, true, "socket write return < 0");
            noteFailure(endSentence(code, "The test stopped: a send timed out, the remote agent took no more data.",
                                    "The test stopped: a send failed"));
            break;
        }
        report.check(packetTime, totalBytes);
        totalBytes += sent;
    }
    const Delivery delivered = awaitDelivery(delivery, totalBytes, deadline + kConfirmationBeyondLimitUs);
    report.finish(delivered.atUs, delivered.bytes, joinSentences(failureNote, delivered.note));
}

// Bandwidth is what the receiver got over the time it took: the whole stream
// has arrived when the receiver, having read it to its end, closes the
// connection. Without that close only the bytes it acknowledged count.
PerfSocket::Delivery PerfSocket::awaitDelivery(DeliveryWatch& delivery, int64_t sentBytes, int64_t latestUs) {
    sockShutdownSend(socket.sock);
    // No stream, or a broken one: nothing to wait for.
    const int64_t closedAt = failureNote.empty() ? awaitReceiverClose(delivery, sentBytes, latestUs) : 0;
    const int64_t now = monotonicMicros();
    if (!delivery.sample(now)) return Delivery{sentBytes, closedAt ? closedAt : now, ""};
    const int64_t acked = delivery.acked(sentBytes);
    if (closedAt && acked == sentBytes) return Delivery{sentBytes, closedAt, ""};
    const bool unconfirmed = sentBytes > 0 && !shutdown.seen(now);
    return Delivery{acked, delivery.lastGrowthUs(),
                    unconfirmed ? "The remote agent did not confirm the end of the stream: the figures count only "
                                  "the bytes it acknowledged."
                                : ""};
}

// The moment the receiver closed, or 0 when it did not by the time its
// confirmation was due or by latestUs. A cancelled test waits too: its
// figures hold what was delivered.
int64_t PerfSocket::awaitReceiverClose(DeliveryWatch& delivery, int64_t sentBytes, int64_t latestUs) {
    for (;;) {
        const int64_t now = monotonicMicros();
        if (shutdown.seen(now)) return 0;
        delivery.sample(now);
        const int64_t until = std::min(latestUs, delivery.confirmationDueUs(sentBytes));
        if (now >= until) return 0;
        const int waitMs = static_cast<int>(std::min<int64_t>((until - now + 999) / 1000, kCloseWaitSliceMs));
        const int ready = sockWaitReadable(socket.sock, waitMs);
        if (ready < 0) return 0;
        if (ready == 0) continue;
        // Nothing travels back but the close; stray bytes are read and dropped.
        const int n = sockRecvNow(socket.sock, buffer.data(), static_cast<int>(buffer.size()));
        if (n == 0 || (n < 0 && wsaGetLastError() != WSAEWOULDBLOCK)) return monotonicMicros();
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
    report.start(clockStartUs > 0 && clockStartUs <= packetTime ? clockStartUs : packetTime, options.interval);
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
    // The sender's time ends with this close: the bookkeeping comes after it.
    sockShutdownSend(s);
    report.finish(packetTime, totalBytes, failureNote);
}
