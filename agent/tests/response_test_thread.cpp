#include "agent/tests/response_test_thread.h"

#include "agent/results/test_result.h"
#include "platform/threads.h"

ResponseTestThread::ResponseTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost,
                                       int remoteControlPort, int dscp, int reportInterval, int timeLimit, int, int,
                                       int)
    : PerformanceTestThread(std::move(result), remoteHost, remoteControlPort, dscp, reportInterval, timeLimit,
                            "ResponseTestThread") {}

void ResponseTestThread::runTest() {
    result->setState(TestRunning);
    Sleep(1000);
    result->setFinalResults("<p>Stand-in response-time test finished.</p>");
    result->setState(TestDone);
}
