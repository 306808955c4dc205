/*
 * Small helpers that derive socket time-outs and word and record test failures.
 */
#include "agent/tests/test_traffic.h"

#include "agent/results/test_result.h"
#include "netlib/socket_exception.h"

int testSocketTimeoutMs(int timeLimit, int capSeconds) {
    // With a cap of 10, a limit of 60 gives 10000, 5 gives 5000 and 0 gives 1000.
    int seconds = timeLimit < capSeconds ? timeLimit : capSeconds;
    if (seconds < 1) seconds = 1;
    return seconds * 1000;
}

std::string socketErrorTail(int code) {
    return std::string(" (") + socketErrorText(code) + ", error " + std::to_string(code) + ").";
}

void endTestWithoutThreads(TestResult& result, const std::string& reason) {
    result.setFinalResults(reason);
    result.setState(TestDone);
}
