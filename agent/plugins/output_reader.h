#pragma once
// Copies what a child writes on one of its standard streams into the test
// result (its output or its error text), on a plain system thread of its own.
// NUL bytes are dropped; beyond a cap the rest is read and discarded, so a
// child that writes without end neither blocks nor fills the agent's memory.
#include <pthread.h>

#include <memory>

class TestResult;

class OutputReader {
public:
    static constexpr size_t kMaxBytes = 1 << 20;

    // Takes over fd, the agent's read end of the pipe.
    OutputReader(int fd, std::shared_ptr<TestResult> result, bool errorStream);
    ~OutputReader();  // stop()
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // false when no thread could be made.
    bool start();
    // Waits up to timeoutMs for the pipe's end (every write end closed); true once it came.
    bool waitForEnd(int timeoutMs);
    // Has the reader take what the pipe still holds, end, and be joined.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state;  // shared with the thread, which never touches this object
    pthread_t thread{};
    bool running = false;
};
