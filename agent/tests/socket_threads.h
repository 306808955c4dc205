#pragma once
// The two worker threads of the test engine: each owns one engine and runs
// it once, at time-critical priority where the system allows it.
#include <memory>

#include "agent/tests/perf_socket.h"
#include "netlib/thread.h"

class Socket;
class TestResult;

class SocketWriterThread : public Thread {
public:
    // The creator sets the engine's options before Start.
    SocketWriterThread(int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result);
    PerfSocket& engine() { return perf; }
    void Run() override;

private:
    PerfSocket perf;
};

class SocketReaderThread : public Thread {
public:
    SocketReaderThread(int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result);
    PerfSocket& engine() { return perf; }
    void Run() override;

private:
    PerfSocket perf;
};
