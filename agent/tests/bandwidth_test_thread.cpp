#include "agent/tests/bandwidth_test_thread.h"

#include "agent/results/test_result.h"
#include "platform/threads.h"

BandwidthTestThread::BandwidthTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost,
                                         int remoteControlPort, int dscp, int reportInterval, int timeLimit, int)
    : PerformanceTestThread(std::move(result), remoteHost, remoteControlPort, dscp, reportInterval, timeLimit,
                            "BandwidthTestThread") {}

void BandwidthTestThread::runTest() {
    result->setState(TestRunning);
    Sleep(1000);
    result->setFinalResults("<p>Stand-in bandwidth test finished.</p>");
    result->setState(TestDone);
}
