#pragma once
// Stand-in until the real response-time test is merged.
#include <memory>
#include <string>

#include "agent/results/test_thread.h"

class ResponseTestThread : public PerformanceTestThread {
public:
    ResponseTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost, int remoteControlPort,
                       int dscp, int reportInterval, int timeLimit, int packetSize, int repeatCount, int pauseMs);
    void runTest() override;
};
