/*
 * Runs one bandwidth test from start to end: it gets the remote agent, connects to its bandwidth
 * port, hands the socket to a SocketWriterThread and waits for that thread. A refused or timed-out
 * connection leads to one search for a moved agent and one more attempt. A connection that still
 * fails does not end the run early; the reason is noted on the writer's engine and the writer is
 * started all the same.
 */
#include "agent/tests/bandwidth_test_thread.h"

#include <memory>

#include "agent/results/remote_agent.h"
#include "agent/results/test_result.h"
#include "agent/tests/socket_threads.h"
#include "agent/tests/test_modes.h"
#include "agent/tests/test_traffic.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"

namespace {

// The connect itself only warns; the final results say what went wrong.
std::string connectFailure(int code, int port) {
    const std::string where = "the remote agent's bandwidth port " + std::to_string(port);
    if (code == WSAECONNREFUSED) return "The remote agent refused the connection to its bandwidth port " +
                                        std::to_string(port) + ".";
    if (code == WSAETIMEDOUT) return "The connection to " + where + " timed out.";
    return "Could not connect to " + where + socketErrorTail(code);
}

// A TCP socket has a peer address only once it is connected, so asking for it settles the matter
// without relying on an error code.
bool isConnected(const Socket& socket) {
    sockaddr_in peer{};
    return socket.sock != INVALID_SOCKET && sockGetPeerName(socket.sock, &peer) == 0;
}

// 0 once connected to the agent's bandwidth port, else why not. The address
// is the one the remote check resolved: no second lookup.
int connectToListener(Socket& socket, const RemoteAgent& agent) {
    // Cleared first, so that the code read after the attempt cannot be left over from an earlier
    // call on this thread.
    wsaSetLastError(0);
    socket.ConnectAddr(agent.getAddress(), agent.getPort(0) & 0xFFFF);
    const int error = wsaGetLastError();
    return isConnected(socket) ? 0 : error;
}

}  // namespace

BandwidthTestThread::BandwidthTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost,
                                         int remoteControlPort, int dscp, int reportInterval, int timeLimit,
                                         int testBytes)
    : PerformanceTestThread(std::move(result), remoteHost, remoteControlPort, dscp, reportInterval, timeLimit,
                            "BandwidthTestThread"),
      testBytes(testBytes) {
    kindName = "BandwidthTestThread";
}

void BandwidthTestThread::runTest() {
    std::shared_ptr<RemoteAgent> agent = checkRemoteAgent();
    if (!agent) return;
    TimeoutSocket socket(false, testSocketTimeoutMs(timeLimit, 3), dscp);
    int connectError = connectToListener(socket, *agent);
    // Only these two codes start the search for a moved agent; after any other error the first
    // agent's port is kept and reported.
    if (connectError == WSAECONNREFUSED || connectError == WSAETIMEDOUT) {
        if (std::shared_ptr<RemoteAgent> moved = findMovedAgent()) {
            agent = moved;
            // The same socket object serves the second attempt, so the failed one is closed first.
            socket.Close();
            connectError = connectToListener(socket, *agent);
        }
    }
    // Read after the retry, so the recorded port and the failure text name the agent that was
    // tried last.
    const int remotePort = agent->getPort(0) & 0xFFFF;
    result->setRemoteBandwidthPort(remotePort);
    result->setLocalBandwidthPort(socket.localPort);

    auto writer = std::make_unique<SocketWriterThread>(TcpStreamMode, socket, false, result);
    // The unique_ptr deletes the writer, so the thread must not delete itself as well. The socket
    // lives in this function's frame, and the Join below keeps the function from returning while
    // the writer runs.
    writer->deleteSelf = false;
    PerfSocket& engine = writer->engine();
    engine.setOption('n', testBytes);
    engine.setOption('i', reportInterval);
    engine.setOption('t', timeLimit);
    if (!isConnected(socket)) engine.noteFailure(connectFailure(connectError, remotePort));

    // Running before the writer starts, so its end (1004) is never overwritten.
    result->setState(TestRunning);
    if (!writer->Start()) {
        endTestWithoutThreads(*result);
        return;
    }
    writer->Join();
    result->setBandwidthPortExplanation();
}
