#include "ntservice/agent_assembly.h"

#include <memory>

#include "agent/core/agent_servers.h"
#include "agent/core/performance_agent.h"
#include "agent/core/port_unavailable.h"
#include "agent/plugins/plugin_commands.h"
#include "agent/results/results_commands.h"
#include "agent/tests/test_commands.h"
#include "agent/results/test_log.h"
#include "agent/tests/network_test_servers.h"
#include "agent/tests/start_stream_server_command.h"
#include "agent/web/http_server.h"
#include "agent/web/settings_commands.h"
#include "agent/web/start_pages.h"

// One line per folder. The server scans the plug-in folders only after this
// function, so no plug-in can take a built-in command's name.
void registerAgentCommands(HttpServer& server) {
    registerStartPageCommands(server);
    registerTestCommands(server);
    registerSettingsCommands(server);
    registerResultsCommands(server);
    registerStreamingCommands(server);
    registerPluginCommands(server);
}

namespace {

// What PerformanceAgent::start, stop and the clean-up at exit reach through
// AgentServers. A test server is started in startListenerThreads, woken in
// stopReflector and deleted in destroyServers, one line each.
class AssembledServers : public AgentServers {
public:
    void createWebServer(PerformanceAgent& agent) override {
        TestLog::create(agent.testLogSize);
        webServer = std::make_unique<HttpServer>(agent.controlPort, agent.getWorkingDir(), registerAgentCommands);
        openServerPort(agent.controlPort, kWebServerName, [this] { webServer->Listen(); });
    }
    void startListenerThreads(PerformanceAgent& agent) override { startNetworkTestServers(agent); }
    void stopReflector(PerformanceAgent& agent) override { wakeNetworkTestServers(agent); }
    void runWebServer() override {
        if (webServer) webServer->Run();
    }
    void destroyServers(PerformanceAgent& agent) override {
        webServer.reset();
        deleteNetworkTestServers(agent);
    }
    void destroyTestLog() override { TestLog::destroy(); }

private:
    std::unique_ptr<HttpServer> webServer;
};

}  // namespace

void assembleAgent() {
    // Lives as long as the process: the clean-up at exit still reaches it.
    static AssembledServers* servers = new AssembledServers;
    setAgentServers(servers);
}
