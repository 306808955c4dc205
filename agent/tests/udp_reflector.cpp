#include "agent/tests/udp_reflector.h"

#include "agent/tests/reflector_threads.h"

namespace {
// The reader's receive returns this often without traffic, so a stop
// without the agent's shutdown is seen.
constexpr int kReceiveSliceMs = 500;
}  // namespace

UdpReflector::UdpReflector(int port) : port(port) {}

UdpReflector::~UdpReflector() { stop(); }

bool UdpReflector::start() {
    state->socket.Listen(port);
    port = state->socket.port;
    state->port = state->socket.port;
    sockSetRecvTimeout(state->socket.sock, kReceiveSliceMs);
    auto* writer = new UdpReflectorWriterThread(state);
    if (!writer->Start()) {
        delete writer;
        state->socket.Close();
        return false;
    }
    auto* reader = new UdpReflectorReaderThread(state);
    if (!reader->Start()) {
        delete reader;
        stop();
        return false;
    }
    return true;
}

void UdpReflector::wake() { state->queue.signal(); }

void UdpReflector::stop() {
    state->stopping = true;
    state->queue.signal();
}
