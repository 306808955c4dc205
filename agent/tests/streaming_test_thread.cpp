#include "agent/tests/streaming_test_thread.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>

#include "agent/core/checks.h"
#include "agent/core/performance_agent.h"
#include "agent/results/remote_agent.h"
#include "agent/results/request.h"
#include "agent/results/test_result.h"
#include "agent/tests/stream_client.h"
#include "agent/tests/test_traffic.h"
#include "platform/threads.h"

namespace {

const char* const kNoStreamServer = "<p><b>The remote computer failed to start a stream server.</b></p>";

// The id in the first line of the answer; 0 for "0", an empty answer or anything but a number.
int streamId(const char* line) {
    if (!line || isNotInteger(line)) return 0;
    const long long id = strtoll(line, nullptr, 10);
    return id > INT_MAX ? 0 : static_cast<int>(id);
}

}  // namespace

StreamingTestThread::StreamingTestThread(std::shared_ptr<TestResult> testResult, const std::string& host,
                                         int remoteControlPort, int dscpValue, int interval, int limit, int size,
                                         int rate)
    : PerformanceTestThread(std::move(testResult), host, remoteControlPort, dscpValue, interval, limit,
                            "StreamingTestThread"),
      packetSize(size),
      flowRate(rate) {}

void StreamingTestThread::runTest() {
    std::shared_ptr<RemoteAgent> agent = checkRemoteAgent();
    if (!agent) {
        result->setState(TestDone);  // the reason stands in the output text
        return;
    }
    PerformanceAgent* local = PerformanceAgent::getInstance();
    StreamClient client(local ? local->streamDestinationUdpPort : 0, packetSize, flowRate, reportInterval, timeLimit,
                        result, agent->getAddress());
    client.deleteSelf = false;
    client.open();
    result->setLocalStreamPort(client.getPort());
    result->setState(TestRunning);
    if (!client.Start()) {
        endTestWithoutThreads(*result);
        return;
    }
    client.streamRequested();
    remoteTestId = requestStreamServer(*agent, client.getPort());
    if (remoteTestId < 0) {
        // The stream must come from the address the client takes it from.
        std::shared_ptr<RemoteAgent> moved = findMovedAgent();
        if (moved && moved->getAddress().s_addr == agent->getAddress().s_addr) {
            remoteTestId = requestStreamServer(*moved, client.getPort());
        }
    }
    if (remoteTestId <= 0) {
        result->setExplanation(kNoStreamServer);
        result->setFinalResults(kNoStreamServer);
        result->setState(TestDone);  // the client ends at its next pass
        client.Join();
        return;
    }
    client.Join();
    // Cancelled, shut down or failed: the remote agent would send on to its limit.
    if (!result->getRanEntireTime()) cancelRemoteStreamServer();
}

int StreamingTestThread::requestStreamServer(const RemoteAgent& agent, int clientPort) {
    char query[300];
    int length = snprintf(query, sizeof query,
                          "startStreamServer?port=%d&packetSize=%d&flowRate=%d&reportInterval=%d&timeLimit=%d",
                          clientPort, packetSize, flowRate, std::max(1, reportInterval), timeLimit);
    if (dscp >= 0 && dscp <= 63) snprintf(query + length, sizeof query - length, "&dscp=%d", dscp);
    Request request(agent.getAddress(), agent.getControlPort(), query);
    // Not a word back (refused, timed out, or closed unanswered): the agent may have moved.
    if (request.ask() <= 1) return -1;
    return streamId(request.getResponse().getLine());
}

void StreamingTestThread::cancelRemoteStreamServer() {
    try {
        std::shared_ptr<RemoteAgent> agent = checkRemoteAgent();
        if (!agent || remoteTestId <= 0) return;
        Request request(agent->getAddress(), agent->getControlPort(), "cancel?id=" + std::to_string(remoteTestId));
        if (request.ask() > 0) request.getResponse().getLine();
    } catch (...) {
        rethrowIfForcedStop();
        printf("Cancel had an exception, ignoring it...\n");
    }
}
