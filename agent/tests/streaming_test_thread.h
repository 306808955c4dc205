#pragma once
// Stand-in until the real streaming test is merged.
#include <memory>
#include <string>

#include "agent/results/test_thread.h"

class StreamingTestThread : public PerformanceTestThread {
public:
    StreamingTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost, int remoteControlPort,
                        int dscp, int reportInterval, int timeLimit, int packetSize, int flowRate);
    void runTest() override;
};
