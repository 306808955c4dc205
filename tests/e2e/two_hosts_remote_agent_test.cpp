// How an agent finds the remote agent on two hosts of the test's own: after
// the remote agent moved to another candidate base, and toward an address on
// the link that nobody holds, where the form and the test each say so in
// time, with the sentence for a computer that does not answer.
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

TEST_F(TwoHostRemoteAgents, AnAddressNobodyHoldsIsReportedWithinTenSeconds) {
    const std::vector<std::string> nobody = hosts->addressesNobodyHolds(hosts->near);
    ASSERT_GE(nobody.size(), 2u);
    const AgentClient near = hosts->near.client();

    // The form, shown again with the reason.
    Clock::time_point start = Clock::now();
    const HttpReply form = near.get(
        "/bandwidth?format=html&testSize=1&testSizeUnits=M+Bytes&timeLimit=5&reportInterval=1&refreshInterval=1"
        "&remoteComputer=" + nobody[0],
        30000);
    const double formSeconds = secondsSince(start);
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(messagesBlock(form.body), "<font size=\"4\" color=\"#FF0000\">The remote computer " + nobody[0] +
                                            " did not answer. " + kCheckAdvice + "</font>");
    EXPECT_LT(formSeconds, 10.0);

    // A test a program starts (no form checks) at another such address.
    start = Clock::now();
    const int id = near.runToEnd("response?testSize=100&pause=50&repeatCount=5&timeLimit=5&refreshInterval=1"
                                 "&remoteComputer=" + nobody[1]);
    const double testSeconds = secondsSince(start);
    ASSERT_GT(id, 0);
    EXPECT_EQ(near.property(id, "done"), "1");
    EXPECT_EQ(finalResultsCell(near.resultPage(id)),
              "<p><b>Sorry, " + nobody[1] + " did not answer. " + kCheckAdvice + "</b></p>");
    EXPECT_LT(testSeconds, 10.0);
    printf("an address nobody holds: the form answered in %.1f s, the test in %.1f s\n", formSeconds, testSeconds);
}

}  // namespace
