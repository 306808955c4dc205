// An agent whose port is taken by another program ends at once, says which
// port, which server and why, and leaves nothing running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "shared/held_port.h"
#include "support/sandbox.h"

namespace {

struct TakenPort {
    const char* server;
    bool udp;
    int AgentPorts::*port;
};

// The stream destination port is bound by a streaming test, not at start.
const TakenPort kTakenPorts[] = {
    {"web server", false, &AgentPorts::control},
    {"TCP bandwidth test listener", false, &AgentPorts::bandwidth},
    {"response time packet reflector", true, &AgentPorts::reflector},
};

TEST(StartFailure, AConsoleAgentWhosePortIsTakenEndsAndSaysWhichAndWhy) {
    for (const TakenPort& taken : kTakenPorts) {
        SCOPED_TRACE(taken.server);
        Sandbox sandbox;
        const int port = sandbox.usePrivatePorts().*taken.port;
        const int holder = holdPort(port, taken.udp);
        ASSERT_GE(holder, 0) << port;
        // No input: only the failed start can end it.
        auto agent = sandbox.start({"-console"}, false);
        const bool ended = agent->waitForExit(10000);
        close(holder);
        ASSERT_TRUE(ended) << agent->out();
        EXPECT_NE(agent->exitCode(), 0);
        const std::string out = agent->out();
        EXPECT_NE(out.find("Port " + std::to_string(port) + " (" + taken.server + ") is in use by another program.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Press 'q'"), std::string::npos) << out;
        EXPECT_NE(agent->err().find("Failure test: bind failed ("), std::string::npos) << agent->err();
    }
}

}  // namespace
