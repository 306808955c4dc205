/*
 * Runs one response-time test from start to end inside runTest. It finds the remote reflector's
 * port, connects one UDP socket to it, gives a writer and a reader engine the same settings,
 * starts both threads and waits for them. The socket and the thread objects are locals of runTest,
 * so each path that started a thread joins it before returning.
 */
#include "agent/tests/response_test_thread.h"

#include <memory>

#include "agent/results/remote_agent.h"
#include "agent/results/test_result.h"
#include "agent/tests/probe_packet.h"
#include "agent/tests/socket_threads.h"
#include "agent/tests/test_modes.h"
#include "agent/tests/test_traffic.h"
#include "netlib/socket.h"

ResponseTestThread::ResponseTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost,
                                       int remoteControlPort, int dscp, int reportInterval, int timeLimit,
                                       int packetSize, int repeatCount, int pauseMs)
    : PerformanceTestThread(std::move(result), remoteHost, remoteControlPort, dscp, reportInterval, timeLimit,
                            "ResponseTestThread"),
      packetSize(packetSize),
      repeatCount(repeatCount),
      pauseMs(pauseMs) {
    kindName = "ResponseTestThread";
}

void ResponseTestThread::runTest() {
    std::shared_ptr<RemoteAgent> agent = checkRemoteAgent();
    if (!agent) return;
    // Keeps the low 16 bits, the width of a port: 70000 would become 4464.
    const int reflectorPort = agent->getPort(2) & 0xFFFF;
    result->setRemoteReflectorPort(reflectorPort);
    // Only a path that skips the form's checks gets here with such a size.
    if (packetSize < kProbeHeaderLength) {
        // The text is set before the state, so whoever sees TestDone finds the reason in place.
        result->setFinalResults("The test was not run: a probe needs at least " + std::to_string(kProbeHeaderLength) +
                                " bytes.");
        result->setState(TestDone);
        return;
    }

    // Connected, so sends go to the reflector and only its datagrams come in.
    TimeoutSocket socket(true, testSocketTimeoutMs(timeLimit, 30), dscp);
    socket.ConnectAddr(agent->getAddress(), reflectorPort);
    result->setLocalResponsePort(socket.localPort);

    auto writer = std::make_unique<SocketWriterThread>(UdpProbeMode, socket, true, result);
    auto reader = std::make_unique<SocketReaderThread>(UdpProbeMode, socket, true, result);
    for (PerfSocket* engine : {&writer->engine(), &reader->engine()}) {
        engine->settings().probeLength = packetSize;
        engine->setOption('i', reportInterval);
        engine->setOption('t', timeLimit);
        engine->settings().probeCount = repeatCount;
    }
    // Only the writer sends probes, so only its engine gets the pause.
    writer->engine().setPacketGap(pauseMs);
    // The unique_ptrs delete the threads; a thread that also deleted itself would be freed twice.
    writer->deleteSelf = false;
    reader->deleteSelf = false;

    // Running before the threads start, so their end (1004) is never overwritten.
    result->setState(TestRunning);
    // The reader starts first, so a failure here ends the test before a probe is sent.
    if (!reader->Start()) {
        endTestWithoutThreads(*result);
        return;
    }
    if (!writer->Start()) {
        endTestWithoutThreads(*result);  // the reader sees the end and stops
        reader->Join();
        return;
    }
    writer->Join();
    reader->Join();
}
