#include "agent/tests/udp_reflector.h"

#include "agent/tests/reflector_threads.h"
#include "platform/deadline.h"
#include "platform/threads.h"

namespace {

// How long deleting the reflector waits for its threads to see the stop.
constexpr long long kStopWaitMs = 1000;

bool stillRunning(const std::unique_ptr<UdpReflectorReaderThread>& reader,
                  const std::unique_ptr<UdpReflectorWriterThread>& writer) {
    return (reader && reader->isRunning()) || (writer && writer->isRunning());
}

}  // namespace

UdpReflector::UdpReflector(int port) : port(port) {}

UdpReflector::~UdpReflector() {
    stop();
    // Deleting a thread that still runs would stop it by force.
    const Deadline waited(kStopWaitMs);
    while (stillRunning(reader, writer) && !waited.passed()) Sleep(10);
}

bool UdpReflector::start() {
    state->socket.Listen(port);
    port = state->socket.port;
    // The reflector owns its threads, so whoever deletes it knows they are gone.
    writer = std::make_unique<UdpReflectorWriterThread>(state);
    writer->deleteSelf = false;
    if (!writer->Start()) {
        writer.reset();
        state->socket.Close();
        return false;
    }
    reader = std::make_unique<UdpReflectorReaderThread>(state);
    reader->deleteSelf = false;
    if (!reader->Start()) {
        reader.reset();
        stop();
        return false;
    }
    return true;
}

void UdpReflector::wake() { state->queue.signal(); }

void UdpReflector::stop() {
    state->stopping = true;
    // The reader's receive returns at once and finds the stop.
    if (state->socket.sock != INVALID_SOCKET) sockShutdownReceive(state->socket.sock);
    state->queue.signal();
}
