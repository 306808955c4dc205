#include "agent/tests/reflector_threads.h"

#include <stdio.h>

#include <stdexcept>
#include <vector>

#include "netlib/agent_log.h"
#include "agent/core/performance_agent.h"
#include "agent/tests/udp_reflector.h"
#include "netlib/socket_exception.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

// The reader reads the agent's shutdown state (which takes locks) after a
// receive that brought no datagram, and otherwise once in this many.
constexpr unsigned kShutdownCheckEvery = 64;

bool reflectorEnding(const ReflectorState& state) { return state.stopping || PerformanceAgent::isShuttingDown(); }

// Stamps the send time and sends the packet back; a send that fails loses that packet only.
void sendBack(ReflectorState& state, ReflectedPacket& packet) {
    Timestamp now;
    currentTimestamp(now);
    stampReflectorSend(packet.data, now);
    sockSendTo(state.socket.sock, packet.data, packet.length, packet.sender);
}

// Inside a catch: the loop goes on after the exception is logged, with the
// line of the catch that called.
void logCaught(const char* thread, int line) {
    try {
        throw;
    } catch (const SocketException& e) {
        e.print();
    } catch (const std::runtime_error& e) {
        agentLog().write("std::runtime_error: ", e.what(), "\n");
    } catch (...) {
        agentLog().write("Unknown exception caught in ", thread, "::Run\n");
    }
    agentLog().write("(", thread, "::Run() ", baseName(__FILE__), " at line ", line, "\n");
}

}  // namespace

UdpReflectorReaderThread::UdpReflectorReaderThread(std::shared_ptr<ReflectorState> state)
    : Thread("UdpReflectorReaderThread"), state(std::move(state)) {
    kindName = "UdpReflectorReaderThread";
}

void UdpReflectorReaderThread::Run() {
    packet = state->queue.takeSpare();
    unsigned datagrams = 0;
    bool check = true;
    while (!(check && reflectorEnding(*state))) {
        bool received = false;
        try {
            received = receiveOne();
        } catch (...) {
            rethrowIfForcedStop();
            logCaught("UdpReflectorReaderThread", __LINE__);
        }
        check = !received || ++datagrams % kShutdownCheckEvery == 0;
    }
    // The writer wakes and sees the end too.
    state->queue.signal();
    delete packet;
    packet = nullptr;
}

// false when the receive brought no datagram (a failure, the receive
// time-out, or the socket woken at shutdown, which reads as an empty one).
bool UdpReflectorReaderThread::receiveOne() {
    sockaddr_in from{};
    const int length = sockRecvFrom(state->socket.sock, packet->data, kLongestReflected, &from);
    Timestamp arrived;
    currentTimestamp(arrived);
    if (length <= 0) {
        const int code = wsaGetLastError();
        // Over-long datagrams are refused here: they are not reflected.
        if (length < 0 && code != WSAETIMEDOUT && !reflectorEnding(*state)) {
            fprintf(stderr, "\tSocket error %d:\"%s\"\n", code, socketErrorText(code));
        }
        return false;
    }
    if (!looksLikeProbe(packet->data, length, ntohs(from.sin_port), state->socket.port)) return true;
    stampReflectorReceive(packet->data, arrived);
    packet->sender = from;
    packet->length = length;
    // With nothing before it, the probe goes back at once: handing it to the
    // writer would add a thread's wake-up to the reflector's delay.
    if (ReflectedPacket* next = state->queue.pushUnlessWriterIdle(packet)) {
        packet = next;
    } else {
        sendBack(*state, *packet);
    }
    return true;
}

UdpReflectorWriterThread::UdpReflectorWriterThread(std::shared_ptr<ReflectorState> state)
    : Thread("UdpReflectorWriterThread"), state(std::move(state)) {
    kindName = "UdpReflectorWriterThread";
}

void UdpReflectorWriterThread::Run() {
    std::vector<ReflectedPacket*> batch;
    while (!reflectorEnding(*state)) {
        try {
            state->queue.waitForPacket();
            if (reflectorEnding(*state)) break;
            state->queue.popAll(batch);
            for (ReflectedPacket* packet : batch) sendBack(*state, *packet);
            state->queue.recycle(batch);
        } catch (...) {
            rethrowIfForcedStop();
            logCaught("UdpReflectorWriterThread", __LINE__);
        }
    }
}
