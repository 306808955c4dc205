/*
 * Brings up the bandwidth listener and then the packet reflector on the agent's ports, and writes
 * back into the agent the ports they really got. Each is opened inside a callback handed to
 * openServerPort. A missing thread is only logged, and startup goes on without that server.
 */
#include "agent/tests/network_test_servers.h"

#include <memory>
#include <string>

#include "agent/core/performance_agent.h"
#include "agent/core/port_unavailable.h"
#include "agent/tests/listener_thread.h"
#include "agent/tests/test_modes.h"
#include "agent/tests/udp_reflector.h"

void startNetworkTestServers(PerformanceAgent& agent) {
    // The listener binds as it is made; its port is read before it runs,
    // because the running thread deletes itself when it ends.
    ListenerThread* listener = nullptr;
    openServerPort(agent.serverTcpPort, kBandwidthListenerName, [&] {
        listener = new ListenerThread(TcpStreamMode, agent.serverTcpPort, false, "ListenerThread");
    });
    int bandwidthPort = listener->port;
    // The agent gets the pointer before the thread starts. If the start fails, no thread will
    // delete the listener, so it is deleted here and the pointer cleared.
    agent.listener = listener;
    if (!listener->Start()) {
        delete listener;
        agent.listener = nullptr;
        bandwidthPort = 0;
        agent.log("The TCP bandwidth test listener could not be started: no thread for it.\n");
    }

    // Until release() passes it to the agent, the unique_ptr frees the reflector if opening its
    // port throws.
    auto reflector = std::make_unique<UdpReflector>(agent.reflectorUdpPort);
    bool started = false;
    openServerPort(agent.reflectorUdpPort, kReflectorName, [&] { started = reflector->start(); });
    if (!started) agent.log("The response time packet reflector could not be started: no thread for it.\n");
    agent.reflectorUdpPort = reflector->getPort();
    agent.reflector = reflector.release();
    agent.log("Windows chose port " + std::to_string(agent.reflectorUdpPort) +
              " for response time packet reflector port.\n");

    // Zero stands for a listener that did not start, so no port is logged for it.
    agent.serverTcpPort = bandwidthPort;
    if (bandwidthPort > 0) {
        agent.log("Windows chose port " + std::to_string(bandwidthPort) + " for TCP bandwidth test port.\n");
    }
}

void wakeNetworkTestServers(PerformanceAgent& agent) {
    if (agent.reflector) agent.reflector->wake();
}

// Clearing the pointer makes a second call, or a later wake, do nothing.
void deleteNetworkTestServers(PerformanceAgent& agent) {
    delete agent.reflector;
    agent.reflector = nullptr;
}
