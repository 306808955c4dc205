/*
 * Holds what the TCP and probe loops share: the choice of loop by mode and socket kind, the data
 * buffer, the stop test and an interruptible pause. Options must be set before Send or Recv,
 * because the loops size their buffer from them as they start.
 */
#include "agent/tests/perf_socket.h"

#include <stdio.h>

#include "agent/results/test_result.h"
#include "agent/tests/test_modes.h"
#include "netlib/byte_count.h"
#include "platform/deadline.h"
#include "platform/threads.h"

namespace {
constexpr int kSleepSliceMs = 20;
}  // namespace

PerfSocket::PerfSocket(int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result)
    : mode(mode), socket(socket), udp(udp), result(std::move(result)) {}

void PerfSocket::setOption(char letter, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    options.interpret(letter, text);
}

void PerfSocket::noteFailure(const std::string& sentence) {
    // An empty sentence, as a failure during shutdown gives, leaves room for a later one.
    if (failureNote.empty()) failureNote = sentence;
}

void PerfSocket::Send() {
    if (mode == TcpStreamMode && !udp) {
        sendTcp();
        result->setState(TestDone);
    } else if (mode == UdpProbeMode && udp) {
        sendProbes();
    }
}

void PerfSocket::Recv() {
    if (mode == TcpStreamMode && !udp) {
        recvTcp();
    } else if (mode == UdpProbeMode && udp) {
        recvProbes();
    }
    // Also stops a sender working on the same result, since shouldStop looks for this state.
    result->setState(TestDone);
}

void PerfSocket::makeBuffer() {
    // A negative length becomes an empty buffer instead of a huge size_t.
    const int length = options.bufferLength > 0 ? options.bufferLength : 0;
    buffer.assign(static_cast<size_t>(length), 0);
    fillPattern(reinterpret_cast<char*>(buffer.data()), length);
}

bool PerfSocket::shouldStop(int64_t nowUs) {
    return shutdown.seen(nowUs) || result->cancelled || result->getState() == TestDone;
}

void PerfSocket::sleepUnlessStopped(int ms) {
    // Sleeping in slices of 20 ms lets a 200 ms packet gap end soon after a cancel or shutdown.
    const Deadline wakeAt(ms);
    while (!wakeAt.passed() && !shouldStop(monotonicMicros())) {
        Sleep(static_cast<unsigned long>(wakeAt.remainingMs(kSleepSliceMs)));
    }
}
