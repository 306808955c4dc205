// The bandwidth and response-time tests of a real agent, started as a
// program starts them (the XML path, waiting for the end) and as a browser
// does (the form's redirect, then the results page until it shows the end):
// toward the agent itself and toward a second agent, cancelled, toward a
// computer without an agent, and cut short by the agent's shutdown. What the
// sender reports is held against what the receiving agent counted. Test
// threads find their remote agent on the candidate ports only, so every test
// here runs in a private network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_client.h"
#include "support/page_probe.h"
#include "shared/private_network.h"
#include "shared/wait_until.h"
#include "support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kCandidateBase = 4044;
const std::string kToLoopback = "&reportInterval=1&refreshInterval=1&remoteComputer=127.0.0.1";
const std::string kRanEntireTime = "<br>Test ran entire time period you asked for.";
const std::string kCancelled = "<br>This test was cancelled by the user.";
const std::string kBandwidthSentence = "Bandwidth is *[0-9] [GMK]bit per second.*";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The results an agent's bandwidth listener made, oldest first: those of
// the agent's results that no run command titled.
std::vector<int> listenerResults(const AgentClient& agent) {
    std::vector<int> ids;
    for (int id = 1; id < 50; ++id) {
        const std::string xml = agent.resultXml(id);
        if (!contains(xml, "<Result>")) break;
        if (!contains(xml, "<title>") && contains(xml, "<bytesSent>")) ids.push_back(id);
    }
    return ids;
}

// The stream of bandwidth test id as the receiving agent's listener counted
// it: the listener closes before it writes its figures, so they may come a
// moment after the sender's.
void expectReceiverAgrees(const AgentClient& sender, int id, const AgentClient& receiver, double rateTolerance) {
    // A stream that ended before its first byte makes no result.
    if (sender.number(id, "bytesSent") == 0) {
        EXPECT_TRUE(listenerResults(receiver).empty());
        return;
    }
    std::vector<int> received;
    ASSERT_TRUE(waitUntil([&] { return !(received = listenerResults(receiver)).empty(); }, 10000, 50))
        << "the receiving agent counted no stream";
    const int counted = received.back();
    EXPECT_EQ(receiver.property(counted, "done"), "1");
    EXPECT_EQ(sender.number(id, "bytesSent"), receiver.number(counted, "bytesSent"));
    EXPECT_EQ(sender.number(id, "totalBytesSent"), receiver.number(counted, "bytesSent"));
    if (rateTolerance > 0) {
        const double sent = static_cast<double>(sender.number(id, "bytesPerSecond"));
        const double got = static_cast<double>(receiver.number(counted, "bytesPerSecond"));
        EXPECT_NEAR(sent, got, rateTolerance * got) << "sender " << sent << " B/s, receiver " << got << " B/s";
    }
}

// Bandwidth and response tests toward 127.0.0.1, by both paths; the
// receiving agent is the sender itself or a second agent.
void runTowardLoopback(const AgentClient& local, const AgentClient& receiver) {
    {
        // Long enough that the receiver's later start hardly counts.
        SCOPED_TRACE("bandwidth, XML path, two seconds at full speed");
        const int id = local.runToEnd("bandwidth?testSize=2147483647&testSizeUnits=Bytes&timeLimit=2" + kToLoopback);
        ASSERT_GT(id, 0);
        EXPECT_EQ(local.property(id, "done"), "1") << "refresh=off answered before the end";
        EXPECT_EQ(local.property(id, "remoteBandwidthPort"), std::to_string(kCandidateBase + 1));
        expectReceiverAgrees(local, id, receiver, 0.05);
        const std::string text = finalResultsCell(local.resultPage(id));
        EXPECT_TRUE(matchesPattern(text, kBandwidthSentence)) << text;
        // Unless the largest size went faster than that.
        EXPECT_TRUE(contains(text, kRanEntireTime) || local.number(id, "bytesSent") >= 2147483647LL) << text;
    }
    {
        SCOPED_TRACE("bandwidth, form path, 3 MBytes");
        const int id = local.submitForm("bandwidth?testSize=3&testSizeUnits=M+Bytes&timeLimit=10" + kToLoopback);
        ASSERT_GT(id, 0);
        const std::string text = finalResultsCell(local.waitForFinalPage(id, 15000));
        EXPECT_TRUE(matchesPattern(text, kBandwidthSentence)) << text;
        EXPECT_FALSE(contains(text, kRanEntireTime)) << "the size ended it, not the time";
        // Whole buffers of 8192 bytes, up to the first that reaches the size.
        EXPECT_EQ(local.number(id, "bytesSent"), 367 * 8192);
        expectReceiverAgrees(local, id, receiver, 0);
    }
    {
        SCOPED_TRACE("response, XML path");
        const int id = local.runToEnd("response?testSize=100&pause=10&repeatCount=20&timeLimit=5" + kToLoopback);
        ASSERT_GT(id, 0);
        EXPECT_EQ(local.property(id, "remoteReflectorPort"), std::to_string(kCandidateBase + 3));
        EXPECT_EQ(local.property(id, "sent"), "20");
        EXPECT_EQ(local.property(id, "received"), "20");
        EXPECT_LT(std::stod(local.property(id, "latency")), 5.0) << "milliseconds each way on loopback";
        const std::string text = finalResultsCell(local.resultPage(id));
        EXPECT_TRUE(matchesPattern(text,
                                   "Network response time, or latency, is *[0-9].[0-9] milliseconds.  "
                                   "Lost 0.0 percent of the packets.*"))
            << text;
    }
    {
        SCOPED_TRACE("response, form path, 1000-byte probes");
        const int id = local.submitForm("response?testSize=1000&pause=50&repeatCount=10&timeLimit=5" + kToLoopback);
        ASSERT_GT(id, 0);
        const std::string text = finalResultsCell(local.waitForFinalPage(id, 15000));
        EXPECT_TRUE(contains(text, "milliseconds.  Lost 0.0 percent of the packets.")) << text;
        EXPECT_EQ(local.property(id, "sent"), "10");
        EXPECT_EQ(local.property(id, "received"), "10");
    }
}

// A status responder of the test's own on the first candidate port: an agent
// whose test ports have nothing behind them.
class AgentWithoutTestPorts {
public:
    AgentWithoutTestPorts(int bandwidthPort, int reflectorPort) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kCandidateBase);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 8) == 0;
        const std::string reply = "9.9\r\nVelmo agent status\r\n" + std::to_string(bandwidthPort) + "\r\n0\r\n" +
                                  std::to_string(reflectorPort) + "\r\n0\r\n";
        server = std::thread([this, reply] {
            while (!stopping) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 50) != 1) continue;
                int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (s < 0) continue;
                char request[2048];
                if (recv(s, request, sizeof request, 0) > 0) send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(s);
            }
        });
    }
    ~AgentWithoutTestPorts() {
        stopping = true;
        server.join();
        close(listener);
    }
    bool listening = false;

private:
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread server;
};

class NetworkTestRuns : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!enterPrivateNetwork(reason)) GTEST_SKIP() << reason;
    }
    Sandbox local, remote;
};

TEST_F(NetworkTestRuns, TowardItselfTheOwnListenerAndReflectorAnswer) {
    local.useBase(kCandidateBase);
    auto agent = local.startAgent();
    const AgentClient client(local.ports.control);
    runTowardLoopback(client, client);
}

TEST_F(NetworkTestRuns, TowardASecondAgentOnAnotherBaseThatAgentReceives) {
    remote.useBase(kCandidateBase);
    auto remoteAgent = remote.startAgent();
    auto agent = local.startAgent();
    const AgentClient client(local.ports.control);
    runTowardLoopback(client, AgentClient(remote.ports.control));
    EXPECT_TRUE(listenerResults(client).empty()) << "the local listener took a stream meant for the remote agent";
}

TEST_F(NetworkTestRuns, TheResultsPageCancelLinkEndsATestAtOnce) {
    local.useBase(kCandidateBase);
    auto agent = local.startAgent();
    const AgentClient client(local.ports.control);
    // Each would run for a minute (the bandwidth test a second or two at
    // loopback speed: its largest size is 2 GBytes, so it is cancelled as
    // soon as it runs; the response test once its first reply is in).
    struct Case {
        const char* what;
        std::string query;
        std::string running;  // what its page shows once it runs
    } cases[] = {
        {"bandwidth", "bandwidth?testSize=2147483647&testSizeUnits=Bytes&timeLimit=60" + kToLoopback,
         "Test still running."},
        {"response", "response?testSize=100&pause=10&repeatCount=100000&timeLimit=60" + kToLoopback, "<td>1 / 1</td>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = resultsIdOf(client.get("/" + c.query + "&format=xml").body);
        ASSERT_GT(id, 0);
        std::string page;
        ASSERT_TRUE(waitUntil(
            [&] {
                page = client.resultPage(id);
                return contains(page, c.running);
            },
            10000, 20))
            << page;
        const std::string cancel = cancelLinkPath(page);
        ASSERT_EQ(cancel, "/cancelCommand?id=" + std::to_string(id));

        const auto cancelledAt = Clock::now();
        HttpReply reply = client.get(cancel);
        EXPECT_EQ(reply.status, 302);
        EXPECT_EQ(resultsIdOf(reply.header("Location")), id);
        const std::string text = finalResultsCell(client.waitForFinalPage(id, 10000));
        EXPECT_LT(seconds(Clock::now() - cancelledAt), 2.0) << "the cancelled test ended late";
        EXPECT_TRUE(contains(text, kCancelled)) << text;
        EXPECT_FALSE(contains(text, kRanEntireTime)) << text;
        if (std::string(c.what) == "bandwidth") {
            EXPECT_LT(client.number(id, "bytesSent"), 2147483647LL) << "it ran to its size";
            expectReceiverAgrees(client, id, client, 0);
        } else {
            EXPECT_GT(client.number(id, "sent"), 0);
            EXPECT_LT(client.number(id, "sent"), 500);
        }
    }
}

TEST_F(NetworkTestRuns, WithoutAnAgentThereEachTestEndsSayingWhy) {
    auto agent = local.startAgent();  // on private ports: no agent on any candidate port
    const AgentClient client(local.ports.control);
    const std::string noAgent =
        "<p><b>Sorry, we can contact 127.0.0.1 but either the port number is wrong or it "
        "does not have the software installed.</b></p>";
    for (const std::string& query : {"bandwidth?testSize=1&testSizeUnits=M+Bytes&timeLimit=5" + kToLoopback,
                                     "response?testSize=100&pause=10&repeatCount=5&timeLimit=5" + kToLoopback,
                                     "streaming?StreamTypeOption=voip&timeLimit=5" + kToLoopback}) {
        SCOPED_TRACE(query);
        const int id = client.runToEnd(query);
        ASSERT_GT(id, 0);
        EXPECT_EQ(client.property(id, "done"), "1");
        EXPECT_EQ(finalResultsCell(client.resultPage(id)), noAgent);
    }

    // An agent answers, but nothing is behind the test ports it names.
    const int deadBandwidth = freeTcpPort();
    AgentWithoutTestPorts fake(deadBandwidth, freeUdpPort());
    ASSERT_TRUE(fake.listening);
    int id = client.runToEnd("bandwidth?testSize=1&testSizeUnits=M+Bytes&timeLimit=5" + kToLoopback);
    ASSERT_GT(id, 0);
    EXPECT_EQ(client.property(id, "done"), "1");
    const std::string refused = finalResultsCell(client.resultPage(id));
    EXPECT_EQ(refused.rfind("Bandwidth is unknown.  Try a larger file size.<br>The remote agent refused the "
                            "connection to its bandwidth port " + std::to_string(deadBandwidth) + ".",
                            0),
              0u)
        << refused;
    id = client.runToEnd("response?testSize=100&pause=10&repeatCount=3&timeLimit=5" + kToLoopback);
    ASSERT_GT(id, 0);
    EXPECT_EQ(client.property(id, "sent"), "3");
    EXPECT_EQ(client.property(id, "received"), "0");
    // No reply, no latency: neither the page nor the XML shows a time with nothing behind it.
    const std::string unanswered = finalResultsCell(client.resultPage(id));
    EXPECT_EQ(unanswered.rfind("No replies arrived.  Lost 100.0 percent of the packets.", 0), 0u) << unanswered;
    EXPECT_FALSE(contains(unanswered, "latency")) << unanswered;
    EXPECT_EQ(client.property(id, "latency"), "<no latency>");
}

TEST_F(NetworkTestRuns, ShutdownWhileTestsRunEndsTheAgentWithinTenSeconds) {
    local.useBase(kCandidateBase);
    auto agent = local.startAgent();
    const AgentClient client(local.ports.control);
    const std::vector<std::string> queries = {
        "bandwidth?format=xml&testSize=2147483647&testSizeUnits=Bytes&timeLimit=60" + kToLoopback,
        "response?format=xml&testSize=100&pause=10&repeatCount=100000&timeLimit=60" + kToLoopback,
        "streaming?format=xml&StreamTypeOption=video&timeLimit=60" + kToLoopback,
    };
    std::vector<int> ids;
    for (const std::string& query : queries) {
        ids.push_back(resultsIdOf(client.get("/" + query).body));
        ASSERT_GT(ids.back(), 0) << query;
    }
    // Shut down once all three have begun.
    for (int id : ids) {
        EXPECT_TRUE(waitUntil([&] { return contains(client.resultXml(id), "<startTime>"); }, 10000, 20)) << "test " << id;
        EXPECT_EQ(client.property(id, "done"), "0") << "test " << id << " no longer runs";
    }

    const auto stopAt = Clock::now();
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->waitForExit(15000));
    EXPECT_LT(seconds(Clock::now() - stopAt), 10.0);
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_TRUE(contains(agent->out(), "All threads shut down gracefully.\n")) << agent->out();
}

}  // namespace
