// How an agent finds the remote agent on two hosts of the test's own: after
// the remote agent moved to another candidate base; and how the form and a
// test say, in time, that it cannot be found: a name that does not resolve,
// a computer without an agent, an address on the link that nobody holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/agent_client.h"
#include "support/page_probe.h"
#include "support/two_hosts.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCheckAdvice = "Check that it is switched on and that a firewall lets the Velmo ports through.";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class TwoHostRemoteAgents : public TwoHostsTest {
protected:
    void SetUp() override {
        TwoHostsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(hosts->startAgents());
    }
};

TEST_F(TwoHostRemoteAgents, AnAgentMovedToAnotherBaseBetweenTwoTestsIsFoundAgain) {
    const AgentClient near = hosts->near.client();
    const std::string probes =
        "response?testSize=100&pause=50&repeatCount=20&timeLimit=10&refreshInterval=1&remoteComputer=" +
        hosts->far.address;
    int id = near.runToEnd(probes);
    ASSERT_GT(id, 0);
    EXPECT_EQ(near.property(id, "remoteReflectorPort"), std::to_string(TwoHosts::kBase + 3));
    EXPECT_EQ(near.property(id, "received"), "20");

    // The far agent comes back on the fifth candidate base.
    const int movedBase = 5174;
    AgentHost& far = hosts->far;
    far.agent.reset();
    far.sandbox.useBase(movedBase);
    far.agent = far.sandbox.start({"-console"});
    ASSERT_TRUE(far.client().waitUntilUp(10000));

    id = near.runToEnd(probes);
    ASSERT_GT(id, 0);
    EXPECT_EQ(near.property(id, "remoteReflectorPort"), std::to_string(movedBase + 3));
    EXPECT_EQ(near.property(id, "sent"), "20");
    EXPECT_EQ(near.property(id, "received"), "20");
}

TEST_F(TwoHostRemoteAgents, EachWayTheRemoteComputerFailsIsToldApartWithinTenSeconds) {
    const std::vector<std::string> nobody = hosts->addressesNobodyHolds(hosts->near);
    ASSERT_GE(nobody.size(), 2u);
    hosts->far.agent.reset();  // its computer stays: every candidate port refuses
    const AgentClient near = hosts->near.client();

    // The form, shown again with the reason.
    const std::string& noAgent = hosts->far.address;
    struct Case {
        std::string host;
        std::string sentence;
    } cases[] = {
        {"no-such-host.invalid", "The remote computer no-such-host.invalid could not be found."},
        {noAgent, "The remote computer " + noAgent +
                      " was found, but no Velmo agent answered on any of the ports Velmo uses."},
        {nobody[0], "The remote computer " + nobody[0] + " did not answer. " + kCheckAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const Clock::time_point start = Clock::now();
        const HttpReply form = near.get(
            "/bandwidth?format=html&testSize=1&testSizeUnits=M+Bytes&timeLimit=5&reportInterval=1"
            "&refreshInterval=1&remoteComputer=" + c.host,
            30000);
        const double seconds = secondsSince(start);
        EXPECT_EQ(form.status, 200);
        EXPECT_EQ(messagesBlock(form.body), "<font size=\"4\" color=\"#FF0000\">" + c.sentence + "</font>");
        EXPECT_LT(seconds, 10.0);
        printf("%s: the form answered in %.1f s\n", c.host.c_str(), seconds);
    }

    // A test a program starts (no form checks) toward another address nobody holds.
    const Clock::time_point start = Clock::now();
    const int id = near.runToEnd("response?testSize=100&pause=50&repeatCount=5&timeLimit=5&refreshInterval=1"
                                 "&remoteComputer=" + nobody[1]);
    const double seconds = secondsSince(start);
    ASSERT_GT(id, 0);
    EXPECT_EQ(near.property(id, "done"), "1");
    EXPECT_EQ(finalResultsCell(near.resultPage(id)),
              "<p><b>Sorry, " + nobody[1] + " did not answer. " + kCheckAdvice + "</b></p>");
    EXPECT_LT(seconds, 10.0);
    printf("%s: the test ended in %.1f s\n", nobody[1].c_str(), seconds);
}

}  // namespace
