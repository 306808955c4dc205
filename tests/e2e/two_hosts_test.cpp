// The network tests between two agents on two hosts of the test's own (two
// network namespaces joined by a veth pair), over a link whose rate, delay
// or capacity the test sets: each figure an agent reports is held against
// the shaped rate, the relay's known delay, the receiving agent's count and
// the packets seen on the wire.
#include "support/two_hosts.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_client.h"
#include "support/delay_relay.h"
#include "support/page_probe.h"
#include "support/stream_capture.h"

namespace {

using namespace std::chrono_literals;

class TwoHostTests : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = TwoHosts::whyUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        hosts = std::make_unique<TwoHosts>();
        if (!hosts->near.ns.made()) GTEST_SKIP() << hosts->problem();
        ASSERT_EQ(hosts->problem(), "");
    }

    std::string toFar() const { return "&reportInterval=1&refreshInterval=1&remoteComputer=" + hosts->far.address; }

    std::unique_ptr<TwoHosts> hosts;
};

TEST_F(TwoHostTests, BandwidthOverA100MbitLinkIsWhatTheReceiverCountedAndTheLinkCarries) {
    ASSERT_TRUE(hosts->shape(hosts->near, {"rate", "100mbit", "burst", "64kb", "latency", "20ms"}));
    ASSERT_TRUE(hosts->startAgents());
    const AgentClient near = hosts->near.client(), far = hosts->far.client();
    const int id = near.runToEnd("bandwidth?testSize=2147483647&testSizeUnits=Bytes&timeLimit=10" + toFar(), 30000);
    ASSERT_GT(id, 0);
    EXPECT_NE(finalResultsCell(near.resultPage(id)).find("<br>Test ran entire time period you asked for."),
              std::string::npos);

    // The far agent's listener made its first result for the stream.
    ASSERT_TRUE(far.waitUntilDone(1, 5000));
    EXPECT_EQ(near.number(id, "bytesSent"), far.number(1, "bytesSent"));
    const double reported = static_cast<double>(near.number(id, "bytesPerSecond"));
    const double received = static_cast<double>(far.number(1, "bytesPerSecond"));
    EXPECT_NEAR(reported, received, 0.05 * received);

    // The shaper counts whole frames: each full segment carries 1448 bytes of
    // data in 1514 (14 Ethernet, 20 IP, 20 TCP and 12 of its time stamp option).
    const double goodput = 100e6 / 8 * 1448 / 1514;
    EXPECT_NEAR(reported, goodput, 0.08 * goodput) << "the link carries " << goodput << " bytes of data a second";
}

TEST_F(TwoHostTests, ALinkSlowedNearTheEndLeavesTheSenderAtTheReceiversCount) {
    // 1000 Mbit/s, then 5 Mbit/s from the eighth second of ten: when the time
    // is up, seconds of data still wait in the sender's buffers and the link's
    // queue.
    ASSERT_TRUE(hosts->shape(hosts->near, {"rate", "1000mbit", "burst", "256kb", "latency", "20ms"}));
    ASSERT_TRUE(hosts->startAgents());
    const AgentClient near = hosts->near.client(), far = hosts->far.client();
    const int id = near.start("bandwidth?testSize=2147483647&testSizeUnits=Bytes&timeLimit=10" + toFar());
    ASSERT_GT(id, 0);
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (near.resultPage(id).find("<td> 8.0</td>") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no row for the eighth second";
        std::this_thread::sleep_for(20ms);
    }
    // The burst holds a 64 KB segment already queued: a smaller one would never let it go.
    ASSERT_TRUE(hosts->reshape(hosts->near, {"rate", "5mbit", "burst", "128kb", "latency", "50ms"}));
    ASSERT_TRUE(near.waitUntilDone(id, 40000));
    ASSERT_TRUE(far.waitUntilDone(1, 5000));

    const std::string text = finalResultsCell(near.resultPage(id));
    EXPECT_EQ(text.find("The test stopped"), std::string::npos) << text;
    EXPECT_EQ(text.find("did not confirm"), std::string::npos) << text;
    EXPECT_EQ(near.number(id, "bytesSent"), far.number(1, "bytesSent"));
    const double reported = static_cast<double>(near.number(id, "bytesPerSecond"));
    const double received = static_cast<double>(far.number(1, "bytesPerSecond"));
    EXPECT_NEAR(reported, received, 0.01 * received) << "time " << near.property(id, "time") << " against "
                                                     << far.property(1, "time");
}

TEST_F(TwoHostTests, SilentConnectionsToTheBandwidthPortMakeNoResult) {
    ASSERT_TRUE(hosts->startAgents());
    const AgentClient near = hosts->near.client();
    const int id = near.start("bandwidth?testSize=2147483647&testSizeUnits=Bytes&timeLimit=3" + toFar());
    ASSERT_GT(id, 0);
    // Strangers on the far host connect to the near agent's listener while
    // its test runs, and close without a byte: more than the log holds.
    const int listener = TwoHosts::kBase + 1;
    for (int i = 0; i < 150; ++i) {
        const int s = connectInside(hosts->far.ns, hosts->near.address, listener);
        ASSERT_GE(s, 0);
        close(s);
    }
    // Then a stream of 1000 bytes, which makes the next result.
    const int s = connectInside(hosts->far.ns, hosts->near.address, listener);
    ASSERT_GE(s, 0);
    const std::string bytes(1000, 'x');
    ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    shutdown(s, SHUT_WR);
    bool closed = false;
    readUntilClosed(s, 5000, &closed);
    close(s);
    EXPECT_TRUE(closed);

    ASSERT_TRUE(near.waitUntilDone(id, 20000)) << near.resultXml(id);
    EXPECT_GT(near.number(id, "bytesPerSecond"), 0);
    ASSERT_TRUE(near.waitUntilDone(id + 1, 5000)) << near.resultXml(id + 1);
    EXPECT_EQ(near.number(id + 1, "bytesSent"), 1000);
    EXPECT_NE(near.resultXml(id + 2).find("<NoData>"), std::string::npos);
}

TEST_F(TwoHostTests, ResponseTimeThroughARelayHoldingEveryDatagram20msEachWay) {
    ASSERT_TRUE(hosts->startAgents());
    Host* relayHost = hosts->addRelayHost();
    ASSERT_NE(relayHost, nullptr) << "could not make the relay's host";
    DelayRelay relay(relayHost->ns, relayHost->address, hosts->far.ns, TwoHosts::kBase, 20ms);
    ASSERT_TRUE(relay.listening());

    const AgentClient near = hosts->near.client();
    const int id = near.runToEnd(
        "response?testSize=100&pause=20&repeatCount=50&timeLimit=10&refreshInterval=1"
        "&remoteComputer=" +
        relayHost->address);
    ASSERT_GT(id, 0);
    EXPECT_GE(relay.statusRequests(), 1) << "the agent did not ask the relay for the remote agent's ports";
    EXPECT_EQ(near.property(id, "remoteReflectorPort"), std::to_string(TwoHosts::kBase + 3));
    EXPECT_EQ(near.property(id, "sent"), "50");
    EXPECT_EQ(near.property(id, "received"), "50");
    EXPECT_EQ(relay.probesPassed(), 50);
    EXPECT_EQ(relay.repliesPassed(), 50);
    EXPECT_NEAR(std::stod(near.property(id, "latency")), 20.0, 1.0) << "milliseconds each way: " << near.property(id, "latency");
    const std::string text = finalResultsCell(near.resultPage(id));
    EXPECT_TRUE(matchesPattern(text,
                               "Network response time, or latency, is  2[01].[0-9] milliseconds.  "
                               "Lost 0.0 percent of the packets.*"))
        << text;
}

TEST_F(TwoHostTests, AStreamFasterThanItsLinkLosesWhatTheLinkCannotCarry) {
    // Video: 250 packets a second, each a 1042-byte frame on the link (14
    // Ethernet, 20 IP, 8 UDP, 1000 of payload), 2.084 Mbit/s in all; the far
    // host's side of the link carries 1 Mbit/s with room for two frames queued.
    ASSERT_TRUE(hosts->shape(hosts->far, {"rate", "1mbit", "burst", "1600", "limit", "3000"}));
    ASSERT_TRUE(hosts->startAgents());
    const AgentClient near = hosts->near.client(), far = hosts->far.client();
    StreamCapture capture(hosts->near.ns, hosts->near.device, hosts->far.address, TwoHosts::kBase + 2);
    ASSERT_TRUE(capture.capturing());
    const int seconds = 3;
    const int id = near.runToEnd("streaming?StreamTypeOption=video&timeLimit=" + std::to_string(seconds) + toFar());
    ASSERT_GT(id, 0);
    // The sender goes on a moment longer: it started after the receiver.
    ASSERT_TRUE(far.waitUntilDone(1, 2000));
    std::this_thread::sleep_for(100ms);
    const std::vector<StreamCapture::Arrival> arrived = capture.arrivals();
    ASSERT_GT(arrived.size(), 10u);

    // What the sender sent arrived or was dropped by the shaper (give or take
    // a control-port segment that met a full queue too).
    const long long sent = far.number(1, "sent");
    EXPECT_EQ(sent, 250 * seconds);
    const QueueCounts queue = hosts->queueCounts(hosts->far);
    EXPECT_NEAR(static_cast<double>(arrived.size() + queue.dropped), static_cast<double>(sent), 2.0);

    // What the agent reports: the packets missing, and their share of those
    // it received, from which follows how many it received (the share is
    // rounded to a tenth of a percent: close enough to tell).
    const long long lost = near.number(id, "lost");
    EXPECT_EQ(near.property(id, "droppedByNetwork"), std::to_string(lost));
    EXPECT_EQ(near.property(id, "outOfOrder"), "0");
    const std::string text = finalResultsCell(near.resultPage(id));
    long long missing = -1, dropped = -1;
    double percent = 0;
    int parsed = 0;
    const size_t at = text.find("<br>There were ");
    ASSERT_NE(at, std::string::npos) << text;
    sscanf(text.c_str() + at,
           "<br>There were %lld packets missing from the stream, amounting to %lf percent of the total. "
           "%lld of the packets were dropped by the network.%n",
           &missing, &percent, &dropped, &parsed);
    ASSERT_GT(parsed, 0) << text;
    EXPECT_EQ(missing, lost);
    EXPECT_EQ(dropped, lost);
    const long long received = std::llround(static_cast<double>(lost) * 100 / percent);
    ASSERT_GT(received, 0);
    ASSERT_LE(received, static_cast<long long>(arrived.size()));

    // On the wire, up to the packet the agent received last, exactly that
    // many are missing (the link keeps the order)...
    const StreamCapture::Arrival& lastTaken = arrived[static_cast<size_t>(received - 1)];
    EXPECT_EQ(lost, static_cast<long long>(lastTaken.sequence - arrived[0].sequence) - (received - 1));
    // ...and that packet came while the agent listened: its time limit ran
    // from before it asked for the stream, which took well under a tenth of a
    // second, and a receive already waiting then may take one more packet.
    const long long listenedUntil = arrived[0].atMicros + seconds * 1000000LL;
    EXPECT_LE(lastTaken.atMicros, listenedUntil + 10000);
    EXPECT_GE(lastTaken.atMicros, listenedUntil - 100000);

    // The share lost is what the link cannot carry.
    const double carried = 1e6 / 8 / 1042;
    const double lostShare = static_cast<double>(lost) / static_cast<double>(lost + received);
    EXPECT_NEAR(lostShare, 1 - carried / 250, 0.03);
}

}  // namespace
