#pragma once
// The two worker threads of the test engine: each owns one engine and runs
// its loop once, at time-critical priority where the system allows it.
#include <memory>

#include "agent/tests/perf_socket.h"
#include "netlib/thread.h"

class Socket;
class TestResult;

class EngineThread : public Thread {
public:
    // The creator sets the engine's options before Start.
    PerfSocket& engine() { return perf; }

protected:
    EngineThread(const char* kind, int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result);
    void runTimeCritical(void (PerfSocket::*loop)());

private:
    PerfSocket perf;
};

class SocketWriterThread : public EngineThread {
public:
    SocketWriterThread(int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result)
        : EngineThread("SocketWriterThread", mode, socket, udp, std::move(result)) {}
    void Run() override { runTimeCritical(&PerfSocket::Send); }
};

class SocketReaderThread : public EngineThread {
public:
    SocketReaderThread(int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result)
        : EngineThread("SocketReaderThread", mode, socket, udp, std::move(result)) {}
    void Run() override { runTimeCritical(&PerfSocket::Recv); }
};
