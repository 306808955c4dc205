// The UDP probes of the response-time test: the probe sender and the reply
// reader, on one socket connected to the remote reflector.
#include <stdint.h>

#include <mutex>

#include "agent/results/test_result.h"
#include "agent/tests/perf_socket.h"
#include "agent/tests/probe_packet.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"
#include "platform/deadline.h"
#include "platform/threads.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int kLateReplyWaitMs = 3000;
constexpr int kReceiveSliceMs = 50;
constexpr int64_t kReaderGraceSeconds = 60;

// The wall-clock time at which a reply arrived, from the monotonic arrival
// the socket layer noted: the reader's own wake-up delay stays out of the
// round trip.
Timestamp wallClockAt(long long arrivalMicros) {
    Timestamp now;
    currentTimestamp(now);
    const long long age = monotonicMicros() - arrivalMicros;
    return timestampFromMicros(timestampMicros(now) - (age > 0 ? age : 0));
}

}  // namespace

void PerfSocket::sendProbes() {
    options.bufferLength = options.probeLength;
    makeBuffer();
    const int length = static_cast<int>(buffer.size());
    const int count = length >= kProbeHeaderLength ? options.probeCount : 0;
    int64_t now = monotonicMicros();
    const int64_t deadline = now + options.timeLimit * kMicrosPerSecond;
    for (int i = 0; i < count; ++i) {
        if (shouldStop(now)) break;
        if (now >= deadline) {
            result->setRanEntireTime(true);
            break;
        }
        Timestamp sent;
        currentTimestamp(sent);
        writeProbeHeader(buffer.data(), static_cast<uint32_t>(i), sent);
        result->countPacketSent();
        // A reflector port closed a moment ago loses this probe, not the test.
        if (sockSendDatagram(socket.sock, buffer.data(), length) < 0 && wsaGetLastError() != WSAECONNREFUSED) {
            WARN_CHECK(true, true, "socket write return < 0");
            break;
        }
        sleepUnlessStopped(packetGap);
        now = monotonicMicros();
    }
    awaitLateReplies();
    result->finishResponse();
    result->setState(TestDone);
}

// The final figures wait for replies still on their way, so a reply that
// arrives in time is never counted lost; the wait ends early once every
// probe has its reply (each probe counts once, however often it came back).
void PerfSocket::awaitLateReplies() {
    {
        std::lock_guard<TestResult> guard(*result);
        if (result->getState() == TestRunning) result->setState(TestWaitingForData);
    }
    const Deadline giveUp(kLateReplyWaitMs);
    while (!giveUp.passed() && !shouldStop(monotonicMicros()) && result->getRepliesReceived() < result->getProbesSent()) {
        Sleep(5);
    }
}

void PerfSocket::recvProbes() {
    options.bufferLength = options.probeLength;
    makeBuffer();
    const int length = static_cast<int>(buffer.size());
    const SOCKET s = socket.sock;
    sockEnableArrivalTimes(s);  // without it, arrival is when the call returns
    // The reader ends when the sender has finished (state 1004), which comes
    // after the time limit, the last pause and the wait for late replies; its
    // own deadline only guards against a sender that never ran. The replies
    // counted never end it: duplicates would make them reach the probes early.
    const int64_t deadline = monotonicMicros() + (options.timeLimit + kReaderGraceSeconds) * kMicrosPerSecond;
    for (int64_t now = monotonicMicros(); !shouldStop(now) && now < deadline; now = monotonicMicros()) {
        if (sockWaitReadable(s, kReceiveSliceMs) != 1) continue;
        long long arrivalMicros = 0;
        const int received = sockRecvFromTimed(s, buffer.data(), length, nullptr, &arrivalMicros);
        if (received <= 0) continue;  // a port-unreachable answer, an oversized datagram, or nothing
        const Timestamp arrived = wallClockAt(arrivalMicros);
        ProbeReply reply;
        if (!readProbeReply(buffer.data(), received, reply)) continue;  // not one of ours
        result->onReply(reply.sequence, reply.clientSend, reply.reflectorReceive, reply.reflectorSend, arrived);
    }
    result->finishResponse();
}
