// The network tests between two agents on two hosts of the test's own (two
// network namespaces joined by a veth pair), over a link whose rate, delay
// or capacity the test sets: each figure an agent reports is held against
// the shaped rate, the relay's known delay, the receiving agent's count and
// the packets seen on the wire.
#include "support/two_hosts.h"

#include <gtest/gtest.h>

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

class TwoHostTests : public TwoHostsTest {
protected:
    std::string toFar() const { return "&reportInterval=1&refreshInterval=1&remoteComputer=" + hosts->far.address; }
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
    EXPECT_EQ(far.property(1, "done"), "1");
    EXPECT_EQ(near.number(id, "bytesSent"), far.number(1, "bytesSent"));
    const double reported = static_cast<double>(near.number(id, "bytesPerSecond"));
    const double received = static_cast<double>(far.number(1, "bytesPerSecond"));
    EXPECT_NEAR(reported, received, 0.05 * received);

    // The shaper counts whole frames: each full segment carries 1448 bytes of
    // data in 1514 (14 Ethernet, 20 IP, 20 TCP and 12 of its time stamp option).
    const double goodput = 100e6 / 8 * 1448 / 1514;
    EXPECT_NEAR(reported, goodput, 0.08 * goodput) << "the link carries " << goodput << " bytes of data a second";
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
