#include "agent/tests/streaming_test_thread.h"

#include "agent/results/test_result.h"
#include "platform/threads.h"

StreamingTestThread::StreamingTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost,
                                         int remoteControlPort, int dscp, int reportInterval, int timeLimit, int, int)
    : PerformanceTestThread(std::move(result), remoteHost, remoteControlPort, dscp, reportInterval, timeLimit,
                            "StreamingTestThread") {}

void StreamingTestThread::runTest() {
    result->setState(TestRunning);
    Sleep(1000);
    result->setFinalResults("<p>Stand-in streaming test finished.</p>");
    result->setState(TestDone);
}
