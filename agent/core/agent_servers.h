#pragma once
// The servers the agent runs beside itself: the test log, the web server with
// its URL commands, and the test servers (bandwidth listener, reflector). They
// live in the folders above the agent core; the program's assembly
// (ntservice/agent_assembly.cpp) installs them before the agent starts, so
// the core starts and stops them without knowing them.
class PerformanceAgent;

class AgentServers {
public:
    virtual ~AgentServers() = default;
    // Makes the test log and the web server, and opens the agent's control
    // port. Throws PortUnavailable when it cannot.
    virtual void createWebServer(PerformanceAgent& agent) = 0;
    // Starts the test servers. Throws PortUnavailable when a port cannot be opened.
    virtual void startListenerThreads(PerformanceAgent& agent) = 0;
    // Wakes the test servers that wait for packets, so they see the shutdown.
    virtual void stopReflector(PerformanceAgent& agent) = 0;
    // Serves web requests on the calling thread until the agent shuts down.
    virtual void runWebServer() = 0;
    // Deletes the web server and the test servers; with the agent.
    virtual void destroyServers(PerformanceAgent& agent) = 0;
    // Deletes the test log with every result it holds; at process exit.
    virtual void destroyTestLog() = 0;
};

// Installed once, before the agent starts. Without it (install and remove
// runs, tests) the agent runs no servers.
void setAgentServers(AgentServers* servers);
AgentServers* agentServers();
