#pragma once
// The streaming test: this agent receives a paced UDP stream that it asks the
// remote agent to send, and measures what arrives (loss, gaps, late packets,
// jitter). A test that ends early tells the remote agent to stop sending.
#include <memory>
#include <string>

#include "agent/results/test_thread.h"

class RemoteAgent;

class StreamingTestThread : public PerformanceTestThread {
public:
    // flowRate in bytes per second.
    StreamingTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost, int remoteControlPort,
                        int dscp, int reportInterval, int timeLimit, int packetSize, int flowRate);

    void runTest() override;
    // Asks the remote agent for a stream toward clientPort: the id of the
    // stream it started, 0 when it started none, -1 when no answer came.
    int requestStreamServer(const RemoteAgent& agent, int clientPort);
    // Asks the remote agent to stop the stream it started; errors are ignored.
    void cancelRemoteStreamServer();

private:
    int packetSize;
    int flowRate;
    int remoteTestId = 0;
};
