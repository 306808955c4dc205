#pragma once
// The response-time test: numbered UDP probes to the remote agent's packet
// reflector and their replies, on one socket, through a SocketWriterThread
// (the probes) and a SocketReaderThread (the replies).
#include <memory>
#include <string>

#include "agent/results/test_thread.h"

class ResponseTestThread : public PerformanceTestThread {
public:
    ResponseTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost, int remoteControlPort,
                       int dscp, int reportInterval, int timeLimit, int packetSize, int repeatCount, int pauseMs);
    void runTest() override;

private:
    int packetSize;
    int repeatCount;
    int pauseMs;
};
