// The response-time test's figures: one row per reply from its four wire
// stamps, and the final figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/results/test_result.h"

namespace {

Timestamp at(uint32_t seconds, uint32_t micros) {
    Timestamp stamp;
    stamp.seconds = static_cast<int>(seconds);
    stamp.microseconds = static_cast<int>(micros);
    return stamp;
}

TEST(ResponseFigures, EachReplyGivesTravelAndReflectorDelay) {
    struct Case {
        const char* what;
        Timestamp clientSend, reflectorReceive, reflectorSend, clientReceive;
        const char* travel;
        const char* remote;
        const char* average;
    } cases[] = {
        {"2 ms round trip across a second", at(100, 999000), at(101, 0), at(101, 0), at(101, 1000), "1 ms", "0 ms",
         "1.000 ms"},
        {"3 ms halved rounds down", at(100, 0), at(100, 500), at(100, 500), at(100, 3000), "1 ms", "0 ms", "1.500 ms"},
        {"reflector delay beyond the round trip", at(100, 0), at(100, 0), at(100, 5000), at(100, 2000), "0 ms", "2 ms",
         "0.000 ms"},
        {"reflector clock going back", at(100, 0), at(100, 900), at(100, 100), at(100, 2000), "0 ms", "2 ms",
         "0.000 ms"},
        {"client seconds word wraps", at(0xFFFFFFFFu, 999500), at(0, 0), at(0, 0), at(0, 4500), "2 ms", "0 ms",
         "2.500 ms"},
        {"reflector seconds word wraps", at(7, 0), at(0xFFFFFFFFu, 999900), at(0, 100), at(7, 10200), "5 ms", "0 ms",
         "5.000 ms"},
        {"this clock set back meanwhile", at(100, 5000), at(100, 0), at(100, 0), at(100, 1000), "0 ms", "0 ms",
         "0.000 ms"},
        {"a LAN round trip below a millisecond", at(100, 0), at(100, 100), at(100, 100), at(100, 400), "0 ms", "0 ms",
         "0.200 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestResult result;
        result.setState(TestRunning);
        result.countPacketSent();
        result.countPacketSent();
        result.countReplyReceived();
        result.onReply(0, c.clientSend, c.reflectorReceive, c.reflectorSend, c.clientReceive);
        auto row = result.getReportRow(0);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->cells, (std::vector<std::string>{"2 / 1", c.travel, c.remote, c.average}));
    }
}

TEST(ResponseFigures, FinalFiguresComeFromMicrosecondsOnceWhileTheTestRuns) {
    TestResult result;
    result.setLocalResponsePort(5100);
    result.setRemoteReflectorPort(4047);
    result.finishResponse();  // not running yet: nothing
    EXPECT_EQ(result.getFinalResults(), "Test is still running...");

    result.setState(TestRunning);
    for (int i = 0; i < 10; ++i) result.countPacketSent();
    for (int i = 0; i < 8; ++i) {
        result.countReplyReceived();
        // 400 and 500 µs round trips: 200 and 250 µs each way.
        result.onReply(i, at(100, 0), at(100, 50), at(100, 50), at(100, i % 2 ? 500 : 400));
    }
    result.setState(TestWaitingForData);
    result.finishResponse();
    EXPECT_EQ(result.getFinalResults(),
              "Network response time, or latency, is   0.2 milliseconds.  Lost 20.0 percent of the packets.");
    EXPECT_EQ(result.getPortExplanation(), "<br>Sent UDP packets from port 5100 to remote reflector on port 4047");
    const std::string xml = result.toXml();
    EXPECT_NE(xml.find("<latency>   0.225</latency>\n    <sent>10</sent>\n    <received>8</received>\n"
                       "    <portExplanation>&lt;br&gt;Sent UDP packets from port 5100 to remote reflector on port "
                       "4047</portExplanation>"),
              std::string::npos)
        << xml;

    // Computed once: a late reply adds a row, not a second set of figures.
    result.countReplyReceived();
    result.onReply(9, at(100, 0), at(100, 0), at(100, 0), at(100, 400));
    result.finishResponse();
    EXPECT_EQ(result.toXml().find("<latency>", xml.find("<latency>") + 1), std::string::npos);
}

TEST(ResponseFigures, NothingSentLosesNothing) {
    TestResult result;
    result.setState(TestRunning);
    result.cancel();
    result.finishResponse();
    EXPECT_EQ(result.getFinalResults(),
              "Network response time, or latency, is   0.0 milliseconds.  Lost 0.0 percent of the packets."
              "<br>This test was cancelled by the user.");
}

}  // namespace
