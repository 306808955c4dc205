#pragma once
// The bandwidth test: one TCP stream from this agent to the remote agent's
// bandwidth listener, sent and measured by a SocketWriterThread.
#include <memory>
#include <string>

#include "agent/results/test_thread.h"

class BandwidthTestThread : public PerformanceTestThread {
public:
    BandwidthTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost, int remoteControlPort,
                        int dscp, int reportInterval, int timeLimit, int testBytes);
    void runTest() override;

private:
    int testBytes;
};
