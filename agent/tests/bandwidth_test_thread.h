#pragma once
// Stand-in until the real bandwidth test is merged.
#include <memory>
#include <string>

#include "agent/results/test_thread.h"

class BandwidthTestThread : public PerformanceTestThread {
public:
    BandwidthTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost, int remoteControlPort,
                        int dscp, int reportInterval, int timeLimit, int testBytes);
    void runTest() override;
};
