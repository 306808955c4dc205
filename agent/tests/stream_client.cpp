#include "agent/tests/stream_client.h"

#include "agent/results/test_result.h"
#include "agent/tests/stream_packet.h"
#include "netlib/socket_exception.h"
#include "platform/threads.h"

namespace {

// Short, so that the time limit, a cancel and the shutdown are seen at once.
const int kSocketTimeoutMs = 3;
// Room for a tenth of a second of the fastest stream while the thread waits its turn.
const int kReceiveBufferBytes = 1 << 20;

bool bindPort(SOCKET s, int port) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    return sockBind(s, any) == 0;
}

}  // namespace

StreamClient::StreamClient(int localPort, int size, int rate, int reportInterval, int limit,
                           std::shared_ptr<TestResult> testResult, in_addr from)
    : Thread("StreamClient"),
      port(localPort),
      packetSize(size),
      timeLimit(limit),
      result(std::move(testResult)),
      filter(from, size, rate) {
    kindName = "StreamClient";
    result->setReportInterval(reportInterval);
    result->testType = TestTypeStreaming;
}

StreamClient::~StreamClient() {
    // Run closes it; this is for a client that was opened but never run.
    if (sock != INVALID_SOCKET && !isRunning()) sockClose(sock);
}

void StreamClient::open() {
    sock = sockSocket(true);
    FAIL_CHECK(sock == INVALID_SOCKET, true, "Socket create failed");
    WARN_CHECK(sockSetSendTimeout(sock, kSocketTimeoutMs) != 0, true, "timeout socket SO_SNDTIMEO option failed");
    WARN_CHECK(sockSetRecvTimeout(sock, kSocketTimeoutMs) != 0, true, "timeout socket option SO_RCVTIMEO failed");
    // Without the system's arrival times the receive call's return time stands in.
    sockEnableArrivalTimes(sock);
    sockSetBufferSizes(sock, 0, kReceiveBufferBytes);
    // No address reuse: two tests on one port would take each other's packets.
    FAIL_CHECK(!bindPort(sock, port) && !bindPort(sock, 0), true, "stream client bind failed");
    sockaddr_in bound{};
    FAIL_CHECK(sockGetSockName(sock, &bound) != 0, true, "getsockname failed");
    port = ntohs(bound.sin_port);
}

bool StreamClient::stopRequested() {
    return shutdown.seen() || result->cancelled || result->getState() == TestDone;
}

void StreamClient::Run() {
    const StreamClock clock;
    const long long deadline = monotonicMicros() + timeLimit * 1000000LL;
    uint8_t packet[MaxStreamPacketBytes];
    while (!stopRequested()) {
        if (monotonicMicros() >= deadline) {
            result->setRanEntireTime(true);
            break;
        }
        sockaddr_in from{};
        long long arrival = 0;
        const int length = sockRecvFromTimed(sock, packet, sizeof packet, &from, &arrival);
        if (shutdown.seen()) break;
        if (length < 0) {
            // Time-outs are the loop's pace; a datagram too long for any stream is not ours.
            const int error = wsaGetLastError();
            if (error != WSAETIMEDOUT && error != WSAEMSGSIZE) WARN_CHECK(true, true, "stream client readSocket failed");
            continue;
        }
        StreamPacketHeader header;
        if (!filter.accept(packet, length, from, arrival, header)) continue;
        result->onStreamPacket(header.sequence, packetSize, header.previousSendMicros, header.sent,
                               clock.at(arrival));
        result->setRemoteStreamPort(ntohs(from.sin_port));
    }
    result->finishStreaming(clock.now());
    result->setState(TestDone);
    sockClose(sock);
    sock = INVALID_SOCKET;
}
