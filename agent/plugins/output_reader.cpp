#include "agent/plugins/output_reader.h"

#include <stdio.h>

#include <atomic>
#include <string>

#include "netlib/debug_log.h"
#include "agent/results/test_result.h"
#include "platform/deadline.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace {

constexpr size_t kChunk = 500;
constexpr int kPollMs = 100;
// A stopped reader takes at most this much more, should a process outside
// the child's group still be writing.
constexpr size_t kFinalBytes = 64 * 1024;
constexpr int kJoinMs = 2000;

}  // namespace

struct OutputReader::State {
    int fd;
    std::shared_ptr<TestResult> result;
    bool errorStream;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ended{false};
    size_t taken = 0;

    ~State() { closeDescriptor(fd); }

    void run() {
        char chunk[kChunk];
        size_t afterStop = 0;
        for (;;) {
            const bool stopping = stopRequested;
            const int count = readPipe(fd, chunk, sizeof chunk, stopping ? 0 : kPollMs);
            if (count > 0) {
                take(chunk, static_cast<size_t>(count));
                if (stopping && (afterStop += static_cast<size_t>(count)) > kFinalBytes) break;
            } else if (count != kPipeTimedOut || stopping) {
                break;  // the pipe's end, a failure, or nothing left after a stop
            }
        }
        if (errorStream) debugLog("stderr thread exited\n");
        ended = true;
    }

    void take(const char* bytes, size_t count) {
        if (taken > kMaxBytes) return;
        std::string text;
        text.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] != '\0') text += bytes[i];
        }
        const bool cut = taken + text.size() > kMaxBytes;
        if (cut) text.resize(kMaxBytes - taken);
        taken += cut ? kMaxBytes + 1 : text.size();
        append(text);
        writeConsole(errorStream ? "stderr: %s\n" : "stdout: %s", text.c_str());
        if (cut) {
            append("\n[The rest of this output was dropped: more than " + std::to_string(kMaxBytes) + " bytes.]\n");
        }
    }

    void append(const std::string& text) {
        if (errorStream) {
            result->appendError(text);
        } else {
            result->appendOutput(text);
        }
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
