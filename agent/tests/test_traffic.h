#pragma once
// What the network tests share around their traffic.
#include <string>

class TestResult;

// Send and receive time-outs of a test socket: the time limit, at most
// capSeconds, and never below one second (0 would mean no time-out at all).
int testSocketTimeoutMs(int timeLimit, int capSeconds);

// The end of a failure sentence: " (<the error's text>, error <number>).".
std::string socketErrorTail(int code);

// Ends a test whose threads could not be made, with the reason.
void endTestWithoutThreads(
    TestResult& result,
    const std::string& reason = "The test could not start: the agent could not make the threads that move its data.");
