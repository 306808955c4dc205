#include "agent/tests/stream_server.h"

#include <algorithm>
#include <string>

#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/tests/stream_packet.h"
#include "netlib/byte_count.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

const int kSendTimeoutMs = 60;
// A slow stream still notices a cancel or the shutdown this often.
const long long kStopCheckMicros = 20000;

// The running streams, counted against their requesters and the agent; kept
// for the whole process, as streams may still end while it exits.
PeerLimit& streams() {
    static auto* limit = new PeerLimit(StreamServer::MaxStreamsPerRequester, StreamServer::MaxStreams);
    return *limit;
}

}  // namespace

StreamServer* StreamServer::make(const sockaddr_in& requester, int port, int packetSize, int flowRate, int dscp,
                                 int /*reportInterval: the receiver reports*/, int timeLimit) {
    PeerLimit::Slot slot = streams().take(requester.sin_addr.s_addr);
    TestLog* log = TestLog::instance();
    if (!slot || !log) return nullptr;
    std::shared_ptr<TestResult> result = log->newTestResult();
    if (!result) return nullptr;
    result->setStreamServerPeer(requester.sin_addr);
    result->testType = TestTypeStreaming;
    result->setType("Streaming");
    result->setRemoteName(sockAddressText(requester.sin_addr));
    result->setLocalRole("Media Source");
    result->setRemoteRole("Player or Viewer");
    return new StreamServer(std::move(slot), std::move(result), requester, port, packetSize, flowRate, dscp, timeLimit);
}

StreamServer::StreamServer(PeerLimit::Slot streamSlot, std::shared_ptr<TestResult> testResult,
                           const sockaddr_in& to, int toPort, int size, int rate, int dscpValue, int limit)
    : Thread("StreamServer"),
      slot(std::move(streamSlot)),
      result(std::move(testResult)),
      requester(to),
      port(toPort),
      packetSize(size),
      flowRate(rate),
      dscp(dscpValue),
      timeLimit(limit) {
    kindName = "StreamServer";
}

StreamServer::~StreamServer() = default;

void StreamServer::Run() {
    setTimeCritical();
    usePreciseWakeups();
    result->setState(TestRunning);
    std::string text;
    try {
        const long long sent = sendStream();
        text = "Sent " + std::to_string(sent) + " packets of " + std::to_string(packetSize) + " bytes to " +
               sockAddressText(requester.sin_addr) + " port " + std::to_string(port) + ".";
        result->setProperty("sent", static_cast<long long>(sent));
    } catch (const SocketException& e) {
        result->recordSocketException(e, baseName(__FILE__).c_str(), __LINE__);
        text = "The stream could not be sent: " + e.getMessage() + " (error " + std::to_string(e.getErrorCode()) + ").";
    }
    result->setFinalResults(text);
    result->setState(TestDone);
}

long long StreamServer::sendStream() {
    TimeoutSocket socket(true, kSendTimeoutMs, dscp);
    socket.ConnectAddr(requester.sin_addr, port);
    uint8_t packet[MaxStreamPacketBytes];
    fillPattern(reinterpret_cast<char*>(packet), MaxStreamPacketBytes);
    StreamPacketHeader header;
    const StreamClock clock;
    const long long start = monotonicMicros();
    const long long end = start + timeLimit * 1000000LL;
    long long sent = 0;
    for (long long n = 0;; ++n) {
        if (stopRequested()) break;
        // Each packet is due at its own time after the first, so a late wake-up
        // is made up at the next packet and the rate holds.
        const long long due = start + streamPacketOffsetMicros(n, packetSize, flowRate);
        if (due >= end) {
            result->setRanEntireTime(true);
            break;
        }
        if (!waitUntil(due)) break;
        header.sequence = static_cast<uint32_t>(n);
        header.sent = clock.now();
        writeStreamHeader(packet, header);
        const long long before = monotonicMicros();
        const int rc = sockSendDatagram(socket.sock, packet, packetSize);
        const long long after = monotonicMicros();
        // A port that answered unreachable even to the second try (closed a
        // moment ago, say) loses this packet only: a cancel or the limit ends
        // the stream.
        if (rc < 0 && wsaGetLastError() != WSAECONNREFUSED) {
            WARN_CHECK(true, true, "socket write return < 0");
            break;
        }
        header.previousSendMicros = static_cast<uint32_t>(after - before);
        if (rc >= 0) ++sent;
    }
    return sent;
}

bool StreamServer::stopRequested() {
    return shutdown.seen() || result->cancelled || result->getState() == TestDone;
}

bool StreamServer::waitUntil(long long dueMicros) {
    for (;;) {
        const long long now = monotonicMicros();
        if (now >= dueMicros) return true;
        if (stopRequested()) return false;
        sleepUntilMicros(std::min(dueMicros, now + kStopCheckMicros));
    }
}
