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
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shared/wait_until.h"
#include "support/agent_client.h"
#include "support/delay_relay.h"
#include "support/page_probe.h"
#include "support/stream_capture.h"

namespace {

using namespace std::chrono_literals;

class TwoHostTests : public TwoHostsTest {
protected:
    std::string toFar() const { return "&reportInterval=1&refreshInterval=1&remoteComputer=" + hosts->far.address; }

    // Agents on a link shaped at the far host, and the stream packets reaching
    // the near host read off the wire.
    void startStreamingOver(const std::vector<std::string>& farShape) {
        ASSERT_TRUE(hosts->shape(hosts->far, farShape));
        ASSERT_TRUE(hosts->startAgents());
        capture = std::make_unique<StreamCapture>(hosts->near.ns, hosts->near.device, hosts->far.address,
                                                  TwoHosts::kBase + 2);
        ASSERT_TRUE(capture->capturing());
    }

    std::unique_ptr<StreamCapture> capture;
};

// The rows of a results page's report table (its header row aside).
std::vector<std::vector<std::string>> reportRows(const std::string& page) {
    const size_t start = page.find("<table border=\"1\" style=\"text-align: right\" >");
    const std::string table = page.substr(start, page.find("</table>", start) - start);
    std::vector<std::vector<std::string>> rows;
    for (size_t at = table.find("<tr>\n<td>"); at != std::string::npos; at = table.find("<tr>\n<td>", at + 1)) {
        std::vector<std::string> cells;
        const size_t end = table.find("</tr>", at);
        for (size_t cell = table.find("<td>", at); cell < end; cell = table.find("<td>", cell + 1)) {
            cells.push_back(table.substr(cell + 4, table.find("</td>", cell) - cell - 4));
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST_F(TwoHostTests, BandwidthOverA100MbitLinkIsWhatTheReceiverCountedAndTheLinkCarries) {
    ASSERT_TRUE(hosts->shape(hosts->near, {"rate", "100mbit", "burst", "64kb", "latency", "20ms"}));
    ASSERT_TRUE(hosts->startAgents());
    const AgentClient near = hosts->near.client(), far = hosts->far.client();
    const int id = near.runToEnd("bandwidth?testSize=2147483647&testSizeUnits=Bytes&timeLimit=10" + toFar(), 30000);
    ASSERT_GT(id, 0);
    EXPECT_NE(finalResultsCell(near.resultPage(id)).find("<br>Test ran entire time period you asked for."),
              std::string::npos);

    // The far agent's listener made its first result for the stream.
    ASSERT_TRUE(far.waitUntilDone(1, 10000));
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
    ASSERT_TRUE(waitUntil([&] { return near.resultPage(id).find("<td> 8.0</td>") != std::string::npos; }, 15000, 20))
        << "no row for the eighth second";
    // The burst holds a 64 KB segment already queued: a smaller one would never let it go.
    ASSERT_TRUE(hosts->reshape(hosts->near, {"rate", "5mbit", "burst", "128kb", "latency", "50ms"}));
    ASSERT_TRUE(near.waitUntilDone(id, 40000));
    ASSERT_TRUE(far.waitUntilDone(1, 10000));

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
    readUntilClosed(s, 10000, &closed);
    close(s);
    EXPECT_TRUE(closed);

    ASSERT_TRUE(near.waitUntilDone(id, 20000)) << near.resultXml(id);
    EXPECT_GT(near.number(id, "bytesPerSecond"), 0);
    ASSERT_TRUE(near.waitUntilDone(id + 1, 10000)) << near.resultXml(id + 1);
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
    // The relay counts a datagram once its send is back, which may be after
    // the agent has it.
    EXPECT_TRUE(waitUntil([&] { return relay.probesPassed() >= 50 && relay.repliesPassed() >= 50; }));
    EXPECT_EQ(relay.probesPassed(), 50);
    EXPECT_EQ(relay.repliesPassed(), 50);
    // Each way, what the relay held (20 ms, more where a busy machine kept it
    // past its time), and no more than the links and stacks add.
    const double latency = std::stod(near.property(id, "latency"));
    EXPECT_GE(latency, 19.9);
    EXPECT_LE(latency, relay.meanHoldMs() + 1.0) << "the relay held each datagram " << relay.meanHoldMs() << " ms";
    const std::string text = finalResultsCell(near.resultPage(id));
    EXPECT_TRUE(matchesPattern(text,
                               "Network response time, or latency, is  [0-9][0-9].[0-9] milliseconds.  "
                               "Lost 0.0 percent of the packets.*"))
        << text;
    const size_t figure = text.find(" is ") + 4;
    EXPECT_NEAR(std::atof(text.c_str() + figure), latency, 0.051) << text;
}

TEST_F(TwoHostTests, ResponseTimeThroughARelayThatDropsDuplicatesAndReorders) {
    ASSERT_TRUE(hosts->startAgents());
    Host* relayHost = hosts->addRelayHost();
    ASSERT_NE(relayHost, nullptr) << "could not make the relay's host";
    const AgentClient near = hosts->near.client();
    // Each way, each datagram: dropped, passed twice, held 25 ms longer (so
    // that the next two probes overtake it), with these chances.
    struct Case {
        const char* what;
        double drop, duplicate, reorder;
    } cases[] = {
        {"drop 5 %, duplicate 2 %, reorder 5 %", 0.05, 0.02, 0.05},
        {"drop 5 %, duplicate 10 %", 0.05, 0.10, 0.0},
    };
    const int probes = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DelayRelay relay(relayHost->ns, relayHost->address, hosts->far.ns, TwoHosts::kBase, 5ms,
                         Mangling{c.drop, c.duplicate, c.reorder, 25ms});
        ASSERT_TRUE(relay.listening());
        const int id = near.runToEnd("response?testSize=100&pause=10&repeatCount=" + std::to_string(probes) +
                                     "&timeLimit=30&refreshInterval=1&remoteComputer=" + relayHost->address);
        ASSERT_GT(id, 0);
        const RelayCounts wire = relay.counts();
        ASSERT_GT(wire.dropped, 0);
        ASSERT_GT(wire.duplicated, 0);

        // Every probe went out: no count of replies ended the test early.
        EXPECT_EQ(near.number(id, "sent"), probes);
        EXPECT_EQ(wire.probesIn, probes);
        // Each probe answered counts once; the further copies are said apart.
        const long long received = near.number(id, "received");
        EXPECT_EQ(received, wire.probesAnswered);
        EXPECT_EQ(near.number(id, "duplicates"), wire.repliesPassed - wire.probesAnswered);
        char lost[80];
        snprintf(lost, sizeof lost, "Lost %2.1f percent of the packets.",
                 (probes - wire.probesAnswered) * 100.0 / probes);
        const std::string page = near.resultPage(id);
        const std::string text = finalResultsCell(page);
        EXPECT_NE(text.find(lost), std::string::npos) << text;
        EXPECT_NE(text.find("<br>" + std::to_string(wire.repliesPassed - wire.probesAnswered) +
                            " replies arrived more than once."),
                  std::string::npos)
            << text;
        // One row a probe answered, the last of them counting them all (the
        // last probes may go out after the last reply arrives, when they are lost).
        const std::vector<std::vector<std::string>> rows = reportRows(page);
        ASSERT_EQ(static_cast<long long>(rows.size()), received);
        const std::string lastRow = rows.front()[2];
        const std::string countedAll = " / " + std::to_string(received);
        ASSERT_GT(lastRow.size(), countedAll.size()) << lastRow;
        EXPECT_EQ(lastRow.substr(lastRow.size() - countedAll.size()), countedAll) << lastRow;
        const int sentThen = atoi(lastRow.c_str());
        EXPECT_GE(sentThen, received) << lastRow;
        EXPECT_LE(sentThen, probes) << lastRow;
        printf("[ %s ] agent: sent %lld, received %lld, duplicates %lld; relay: probes %lld, answered %lld, "
               "replies passed %lld (dropped %lld, duplicated %lld, reordered %lld)\n",
               c.what, near.number(id, "sent"), received, near.number(id, "duplicates"), wire.probesIn,
               wire.probesAnswered, wire.repliesPassed, wire.dropped, wire.duplicated, wire.reordered);
    }
}

TEST_F(TwoHostTests, AStreamFasterThanItsLinkLosesWhatTheLinkCannotCarry) {
    // Video: 250 packets a second, each a 1042-byte frame on the link (14
    // Ethernet, 20 IP, 8 UDP, 1000 of payload), 2.084 Mbit/s in all; the far
    // host's side of the link carries 1 Mbit/s with room for two frames queued.
    ASSERT_NO_FATAL_FAILURE(startStreamingOver({"rate", "1mbit", "burst", "1600", "limit", "3000"}));
    const AgentClient near = hosts->near.client(), far = hosts->far.client();
    const int seconds = 3;
    const int id = near.runToEnd("streaming?StreamTypeOption=video&timeLimit=" + std::to_string(seconds) + toFar());
    ASSERT_GT(id, 0);
    // The sender goes on a moment longer: it started after the receiver.
    ASSERT_TRUE(far.waitUntilDone(1, 10000));
    const long long sent = far.number(1, "sent");
    EXPECT_EQ(sent, 250 * seconds);
    // What the link still holds, and what the capture has not read yet, comes a moment later.
    std::vector<StreamCapture::Arrival> arrived;
    QueueCounts queue;
    waitUntil(
        [&] {
            arrived = capture->arrivals();
            queue = hosts->queueCounts(hosts->far);
            return static_cast<long long>(arrived.size()) + queue.dropped >= sent - 2;
        },
        10000, 100);
    ASSERT_GT(arrived.size(), 10u);

    // What the sender sent arrived or was dropped by the shaper (give or take
    // a control-port segment that met a full queue too).
    EXPECT_NEAR(static_cast<double>(arrived.size() + queue.dropped), static_cast<double>(sent), 2.0);

    // What the agent reports: the packets missing, and their share of those
    // sent, from which follows how many it received (the share is rounded to
    // a thousandth of a percent: close enough to tell).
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
    const double share = std::stod(near.property(id, "lostPercent"));
    EXPECT_NEAR(percent, share, 0.05);
    const long long received = std::llround(static_cast<double>(lost) * 100 / share) - lost;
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

// The remote stream port a streaming result names ("...sent UDP packets on port N."), else 0.
int remoteStreamPort(const AgentClient& agent, int id) {
    const std::string ports = agent.property(id, "portExplanation");
    const size_t at = ports.rfind("port ");
    return at == std::string::npos ? 0 : atoi(ports.c_str() + at + 5);
}

TEST_F(TwoHostTests, AStreamOverrunningItsLinkThenOneThatFitsRightAfter) {
    // 1000-byte packets, each a 1042-byte frame on a link of 5 Mbit/s from the
    // far host, with 50 ms of queue: 8 Mbit/s asked loses two fifths; 4 Mbit/s
    // fits, even while the tail of the first stream still leaves the queue.
    ASSERT_NO_FATAL_FAILURE(startStreamingOver({"rate", "5mbit", "burst", "10kb", "latency", "50ms"}));
    const AgentClient near = hosts->near.client(), far = hosts->far.client();
    const std::string custom = "streaming?StreamTypeOption=custom&packetSize=1000&rateUnits=M+Bits+%2F+second"
                               "&timeLimit=5" + toFar() + "&flowRate=";
    const int overrun = near.runToEnd(custom + "8");
    const int fits = near.runToEnd(custom + "4");
    ASSERT_GT(overrun, 0);
    ASSERT_GT(fits, 0);
    ASSERT_TRUE(far.waitUntilDone(1, 10000));
    ASSERT_TRUE(far.waitUntilDone(2, 10000));
    const long long firstSent = far.number(1, "sent"), secondSent = far.number(2, "sent");

    // The wire, stream by stream: what arrived at the near host, by source
    // port (what the capture has not read yet comes a moment later).
    const int firstPort = remoteStreamPort(near, overrun), secondPort = remoteStreamPort(near, fits);
    ASSERT_NE(firstPort, secondPort);
    long long firstOnWire = 0;
    std::vector<long long> secondAt;  // the second stream's arrival times
    QueueCounts queue;
    waitUntil(
        [&] {
            queue = hosts->queueCounts(hosts->far);
            firstOnWire = 0;
            secondAt.clear();
            for (const StreamCapture::Arrival& a : capture->arrivals()) {
                if (a.sourcePort == firstPort) ++firstOnWire;
                if (a.sourcePort == secondPort) secondAt.push_back(a.atMicros);
            }
            return firstOnWire + queue.dropped >= firstSent - 3 &&
                   static_cast<long long>(secondAt.size()) >= secondSent;
        },
        10000, 100);
    const long long secondOnWire = static_cast<long long>(secondAt.size());
    EXPECT_EQ(firstSent, 5000);
    EXPECT_EQ(secondSent, 2500);
    EXPECT_NEAR(static_cast<double>(firstOnWire + queue.dropped), static_cast<double>(firstSent), 3.0);

    // The first: the share lost in the summary is the share of the rows, and
    // the link's; the bytes per second are what the link carried.
    long long rowsLost = 0, rowsReceived = 0;
    const std::vector<std::vector<std::string>> firstRows = reportRows(near.resultPage(overrun));
    for (const std::vector<std::string>& row : firstRows) {
        rowsReceived += std::stoll(row[2]);
        rowsLost += std::stoll(row[3]);
    }
    ASSERT_GE(firstRows.size(), 4u);
    const double rowsShare = 100.0 * rowsLost / (rowsLost + rowsReceived);
    const double summaryShare = std::stod(near.property(overrun, "lostPercent"));
    const double wireShare = 100.0 * (firstSent - firstOnWire) / firstSent;
    EXPECT_NEAR(summaryShare, rowsShare, 1.0);
    EXPECT_NEAR(summaryShare, wireShare, 1.0);
    // The sentence shows the same share, rounded to a tenth.
    const std::string firstText = near.property(overrun, "finalResults");
    const size_t shown = firstText.find("amounting to ");
    ASSERT_NE(shown, std::string::npos) << firstText;
    EXPECT_NEAR(std::atof(firstText.c_str() + shown + 13), summaryShare, 0.051) << firstText;
    EXPECT_NE(firstText.find(" percent of the total.", shown), std::string::npos) << firstText;
    const double carried = 5e6 / 8 * 1000 / 1042;
    const double firstRate = static_cast<double>(near.number(overrun, "bytesPerSecond"));
    EXPECT_NEAR(firstRate, carried, 0.02 * carried);

    // The second, right after: it is the stream the agent counted, whole and
    // at the rate asked for.
    EXPECT_EQ(near.property(fits, "lost"), "0");
    EXPECT_NE(near.property(fits, "finalResults").find("No lost packets."), std::string::npos)
        << near.property(fits, "finalResults");
    EXPECT_EQ(secondOnWire, secondSent);
    // Held against the wire's own arrival times: a sender a busy machine held
    // up sends late, then catches up, and the agent must show what came.
    ASSERT_EQ(secondOnWire, 2500);
    std::sort(secondAt.begin(), secondAt.end());
    // The bytes over the receiver's time, from the first arrival to its end:
    // at or after the last arrival, and within the 5 s it listens.
    const double secondRate = static_cast<double>(near.number(fits, "bytesPerSecond"));
    const double arrivalSpan = (secondAt.back() - secondAt.front()) / 1e6;
    EXPECT_GE(secondRate, 2500 * 1000 / 5.0 * 0.99);
    EXPECT_LE(secondRate, 2500 * 1000 / arrivalSpan * 1.01) << "arrivals span " << arrivalSpan << " s";
    // Each row, the packets that came in its second from the first arrival.
    const std::vector<std::vector<std::string>> secondRows = reportRows(near.resultPage(fits));
    ASSERT_GE(secondRows.size(), 4u);
    for (size_t k = 0; k < secondRows.size(); ++k) {
        const long long from = secondAt.front() + static_cast<long long>(k) * 1000000;
        const auto inSecond = std::count_if(secondAt.begin(), secondAt.end(),
                                            [&](long long at) { return at >= from && at < from + 1000000; });
        EXPECT_NEAR(std::stod(secondRows[k][2]), static_cast<double>(inSecond), 3) << "packets in row " << k;
        EXPECT_EQ(secondRows[k][3], "0") << "lost in a row";
    }
    printf("[ 8 Mbit/s into 5 ] agent: lost %s %%, rows %.3f %%, %.0f B/s; wire: %lld of %lld arrived (%.3f %% lost), "
           "link dropped %lld, carries %.0f B/s\n",
           near.property(overrun, "lostPercent").c_str(), rowsShare, firstRate, firstOnWire, firstSent, wireShare,
           queue.dropped, carried);
    printf("[ 4 Mbit/s right after ] agent: lost %s, %.0f B/s; wire: %lld of %lld arrived\n",
           near.property(fits, "lost").c_str(), secondRate, secondOnWire, secondSent);
}

}  // namespace
