#pragma once
// Copies what a child writes on one of its standard streams into the test
// result (its output or its error text), on a plain system thread of its own.
// NUL bytes are dropped. Every byte read counts towards a cap on the text kept
// (escaped, as stored): there the reader stops and closes its end of the
// pipe, so a child that writes without end gets a broken pipe instead of
// filling the agent's memory.
#include <pthread.h>

#include <atomic>
#include <memory>

class TestResult;

class OutputReader {
public:
    // Bytes of stored text a stream, each NUL byte read counting as one.
    static constexpr size_t kMaxBytes = 1 << 20;

    // Takes over fd, the agent's read end of the pipe.
    OutputReader(int fd, std::shared_ptr<TestResult> result, bool errorStream);
    ~OutputReader();  // stop()
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // false when no thread could be made.
    bool start();
    // Waits up to timeoutMs for the reader's end (the pipe's end, the cap or a
    // failure); true once it came.
    bool waitForEnd(int timeoutMs);
    // Has the reader take what the pipe still holds, end, and be joined.
    void stop();
    // The stream reached the cap: what came after it was not kept.
    bool wasCut() const;
    // The reader ended on an unexpected exception.
    bool hasFailed() const;

    // A test's seam: when set, it is called with each chunk read before the
    // chunk is taken, and what it throws stands for any failure of a reader.
    static std::atomic<void (*)(bool errorStream)> chunkCheck;

private:
    struct State;
    std::shared_ptr<State> state;  // shared with the thread, which never touches this object
    pthread_t thread{};
    bool running = false;
};
