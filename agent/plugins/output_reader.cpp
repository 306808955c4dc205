#include "agent/plugins/output_reader.h"

#include <stdio.h>

#include <algorithm>
#include <string>

#include "netlib/debug_log.h"
#include "agent/results/test_result.h"
#include "platform/deadline.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace {

constexpr size_t kChunk = 500;
constexpr int kPollMs = 100;
constexpr int kJoinMs = 2000;

}  // namespace

std::atomic<void (*)(bool)> OutputReader::chunkCheck{nullptr};

struct OutputReader::State {
    int fd;
    std::shared_ptr<TestResult> result;
    bool errorStream;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> cut{false};
    std::atomic<bool> failed{false};
    size_t counted = 0;

    ~State() { closeDescriptor(fd); }

    void run() {
        try {
            readToTheEnd();
        } catch (...) {
            debugLog(errorStream ? "Unexpected exception in ActionThread::StdErrThread\n"
                                 : "Unexpected exception in ActionThread::StdOutThread\n");
            failed = true;
        }
        // A writer left now meets a broken pipe instead of a full one.
        closeDescriptor(fd);
        if (errorStream) debugLog("stderr thread exited\n");
        ended = true;
    }

    void readToTheEnd() {
        char chunk[kChunk];
        for (;;) {
            const bool stopping = stopRequested;
            const int count = readPipe(fd, chunk, sizeof chunk, stopping ? 0 : kPollMs);
            if (count > 0) {
                if (!take(chunk, static_cast<size_t>(count))) return;
            } else if (count != kPipeTimedOut || stopping) {
                return;  // the pipe's end, a failure, or nothing left after a stop
            }
        }
    }

    // false once the cap is reached.
    bool take(const char* bytes, size_t count) {
        if (void (*check)(bool) = chunkCheck) check(errorStream);
        std::string text;
        text.reserve(count);
        size_t nulBytes = 0;
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == '\0') {
                ++nulBytes;
            } else {
                text += bytes[i];
            }
        }
        counted += std::min(nulBytes, kMaxBytes - counted);
        const size_t room = kMaxBytes - counted;
        const TestResult::Appended appended =
            errorStream ? result->appendError(text, room) : result->appendOutput(text, room);
        counted += appended.stored;
        text.resize(appended.used);
        if (!text.empty()) writeConsole(errorStream ? "stderr: %s\n" : "stdout: %s", text.c_str());
        // Cut also where the next character's entity would not fit whole.
        if (counted < kMaxBytes && appended.used == count - nulBytes) return true;
        cut = true;
        return false;
    }
};

OutputReader::OutputReader(int fd, std::shared_ptr<TestResult> result, bool errorStream)
    : state(new State{fd, std::move(result), errorStream}) {}

OutputReader::~OutputReader() { stop(); }

bool OutputReader::start() {
    std::shared_ptr<State> shared = state;
    running = startSystemThread([shared] { shared->run(); }, thread);
    return running;
}

bool OutputReader::waitForEnd(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (running && !state->ended && !deadline.passed()) Sleep(10);
    return state->ended;
}

void OutputReader::stop() {
    if (!running) return;
    running = false;
    state->stopRequested = true;
    // The thread holds its own share of the state, so letting it go is safe.
    if (!joinThread(thread, kJoinMs)) {
        debugLog("An output reader did not stop in time; it is let go.\n");
        detachThread(thread);
    }
}

bool OutputReader::wasCut() const { return state->cut; }

bool OutputReader::hasFailed() const { return state->failed; }
