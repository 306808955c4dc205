// What the agent starts and stops, through the servers the assembly installed.
#include "agent/core/agent_servers.h"

#include <atomic>

#include "agent/core/performance_agent.h"
#include "platform/process_family.h"

namespace {
std::atomic<AgentServers*> installedServers{nullptr};
}  // namespace

void setAgentServers(AgentServers* servers) { installedServers = servers; }

AgentServers* agentServers() { return installedServers; }

bool PerformanceAgent::start(const std::function<void()>& serving) {
    if (!initialized) return false;
    controlPort = agentParameters.getInt("controlPort");
    serverTcpPort = agentParameters.getInt("serverTcpPort");
    streamDestinationUdpPort = agentParameters.getInt("streamDestinationUdpPort");
    reflectorUdpPort = agentParameters.getInt("reflectorUdpPort");
    testLogSize = agentParameters.getInt("testLogSize");
    // Every port is opened before anything serves: a start that cannot have
    // them all ends before it has taken any request.
    AgentServers* servers = agentServers();
    if (servers) {
        // Plug-in commands may leave their session or lose their parent: their
        // orphans come to the agent, which ends them with their run.
        if (!becomeSubreaper()) log("The agent cannot adopt the orphans of plug-in commands on this system.\n");
        servers->createWebServer(*this);
        startListenerThreads();
    }
    if (serving) serving();
    if (servers) servers->runWebServer();
    return true;
}

void PerformanceAgent::startListenerThreads() {
    if (AgentServers* servers = agentServers()) servers->startListenerThreads(*this);
}

void PerformanceAgent::stopReflector() {
    if (AgentServers* servers = agentServers()) servers->stopReflector(*this);
}

void PerformanceAgent::destroyServers() {
    if (AgentServers* servers = agentServers()) servers->destroyServers(*this);
}

void PerformanceAgent::destroyTestLog() {
    if (AgentServers* servers = agentServers()) servers->destroyTestLog();
}
