// What the agent starts and stops: the test log, the web server, the
// bandwidth listener and the packet reflector.
#include "agent/core/debug_log.h"
#include "agent/core/performance_agent.h"
#include "agent/results/test_log.h"
#include "agent/tests/network_test_servers.h"
#include "agent/web/http_server.h"
#include "platform/threads.h"

bool PerformanceAgent::start() {
    if (!initialized) return false;
    controlPort = agentParameters.getInt("controlPort");
    serverTcpPort = agentParameters.getInt("serverTcpPort");
    streamDestinationUdpPort = agentParameters.getInt("streamDestinationUdpPort");
    reflectorUdpPort = agentParameters.getInt("reflectorUdpPort");
    testLogSize = agentParameters.getInt("testLogSize");
    TestLog::create(testLogSize);
    webServer = new HttpServer(controlPort, workingDir);
    startListenerThreads();
    webServer->Run();
    return true;
}

void PerformanceAgent::startListenerThreads() { startNetworkTestServers(*this); }

void PerformanceAgent::stopReflector() { wakeNetworkTestServers(*this); }

void PerformanceAgent::destroyServers() {
    delete webServer;
    webServer = nullptr;
    deleteNetworkTestServers(*this);
}
