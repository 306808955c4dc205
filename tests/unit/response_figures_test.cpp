// The response-time test's figures: one row per probe answered, from the
// reply's four wire stamps, and the final figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/results/test_result.h"

namespace {

// The casts keep the bit pattern of the unsigned wire word: 0xFFFFFFFF becomes -1 in the signed
// field, the last second before the word wraps to 0.
Timestamp at(uint32_t seconds, uint32_t micros) {
    Timestamp stamp;
    stamp.seconds = static_cast<int>(seconds);
    stamp.microseconds = static_cast<int>(micros);
    return stamp;
}

// Travel is the round trip less the time spent at the reflector, halved. In the last case 400 µs
// less nothing gives 0.200 ms in the average cell, and 0 ms in whole milliseconds.
TEST(ResponseFigures, EachReplyGivesTravelAndReflectorDelay) {
    struct Case {
        const char* what;
        Timestamp clientSend, reflectorReceive, reflectorSend, clientReceive;
        // Whole milliseconds, rounded down: 3 ms halved is 1.5 ms and shows as 1 ms, while the
        // average keeps the microseconds as 1.500 ms.
        const char* travel;
        // Held to the round trip. A reflector that claims 5 ms within a 2 ms round trip shows 2
        // ms, which leaves 0 ms for travel; a reflector clock that goes back ends the same way.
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
        // Two probes are counted but one is answered, so the first cell reads "2 / 1" and a swap
        // of sent and received would show.
        result.countPacketSent();
        result.countPacketSent();
        result.onReply(0, c.clientSend, c.reflectorReceive, c.reflectorSend, c.clientReceive);
        auto row = result.getReportRow(0);
        // A missing row ends the test here, before the next line dereferences it.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->cells, (std::vector<std::string>{"2 / 1", c.travel, c.remote, c.average}));
    }
}

// The figures are computed only in a state that allows it, from microsecond sums, and a second
// finishResponse leaves them alone.
TEST(ResponseFigures, FinalFiguresComeFromMicrosecondsOnceWhileTheTestRuns) {
    TestResult result;
    result.setLocalResponsePort(5100);
    result.setRemoteReflectorPort(4047);
    result.finishResponse();  // not running yet: nothing
    EXPECT_EQ(result.getFinalResults(), "Test is still running...");

    result.setState(TestRunning);
    for (int i = 0; i < 10; ++i) result.countPacketSent();
    for (int i = 0; i < 8; ++i) {
        // 400 and 500 µs round trips: 200 and 250 µs each way.
        result.onReply(i, at(100, 0), at(100, 50), at(100, 50), at(100, i % 2 ? 500 : 400));
    }
    result.setState(TestWaitingForData);
    result.finishResponse();
    // Four replies at 200 µs and four at 250 µs average 225 µs. The sentence shows one decimal,
    // 0.2, and the XML three, 0.225. Eight answers to ten probes lose 20.0 percent.
    EXPECT_EQ(result.getFinalResults(),
              "Network response time, or latency, is   0.2 milliseconds.  Lost 20.0 percent of the packets.");
    EXPECT_EQ(result.getPortExplanation(), "<br>Sent UDP packets from port 5100 to remote reflector on port 4047");
    const std::string xml = result.toXml();
    // The port explanation is markup for the page, so its <br> must be escaped inside the XML. The
    // match spans neighbouring elements and so fixes their order and indentation too.
    EXPECT_NE(xml.find("<latency>   0.225</latency>\n    <sent>10</sent>\n    <received>8</received>\n"
                       "    <portExplanation>&lt;br&gt;Sent UDP packets from port 5100 to remote reflector on port "
                       "4047</portExplanation>"),
              std::string::npos)
        << xml;

    // Computed once: a late reply adds a row, not a second set of figures.
    result.onReply(9, at(100, 0), at(100, 0), at(100, 0), at(100, 400));
    result.finishResponse();
    // The search starts one character past the first latency element, at an offset taken from the
    // earlier document, so it finds only a second element.
    EXPECT_EQ(result.toXml().find("<latency>", xml.find("<latency>") + 1), std::string::npos);
}

// With no probe sent the loss has a zero divisor; the expected answer is 0.0 percent. The sentence
// about the cancel follows the figures after a <br>.
TEST(ResponseFigures, NothingSentLosesNothing) {
    TestResult result;
    result.setState(TestRunning);
    result.cancel();
    result.finishResponse();
    EXPECT_EQ(result.getFinalResults(),
              "No replies arrived.  Lost 0.0 percent of the packets.<br>This test was cancelled by the user.");
}

// Gives the text of the first element with this name, still escaped, or "<absent>" when there is
// none, so a missing element differs from an empty one. The 2 added to the name's length skips its
// angle brackets.
std::string property(const TestResult& result, const std::string& name) {
    const std::string xml = result.toXml();
    const size_t from = xml.find("<" + name + ">");
    if (from == std::string::npos) return "<absent>";
    const size_t start = from + name.size() + 2;
    return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

// Counts from row 0 up to the first index without a row, so it relies on the rows having no gaps.
int rowCount(const TestResult& result) {
    int rows = 0;
    while (result.getReportRow(rows)) ++rows;
    return rows;
}

// A reply counts as received only for a sequence number below the number sent, and only the first
// time. Arrivals 0, 2, 1, 2, 0, 4, 2 for five probes are four answered, three repeats and one
// lost, 20.0 percent.
TEST(ResponseFigures, EachProbeSentCountsOnceHoweverOftenItsReplyCame) {
    struct Case {
        const char* what;
        int sent;
        std::vector<uint32_t> replies;  // sequence numbers, in order of arrival
        const char* received;
        // The element is written only when something was repeated. Replies 3 and 7 to three probes
        // are neither received nor duplicates.
        const char* duplicates;
        const char* text;
    } cases[] = {
        {"each once", 4, {0, 1, 2, 3}, "4", "<absent>",
         "Network response time, or latency, is   1.0 milliseconds.  Lost 0.0 percent of the packets."},
        // More replies than probes: the count of replies must not pass for the probes answered.
        {"duplicated and reordered", 5, {0, 2, 1, 2, 0, 4, 2}, "4", "3",
         "Network response time, or latency, is   1.0 milliseconds.  Lost 20.0 percent of the packets."
         "<br>3 replies arrived more than once."},
        {"a reply to a probe never sent", 3, {0, 3, 7, 1}, "2", "<absent>",
         "Network response time, or latency, is   1.0 milliseconds.  Lost 33.3 percent of the packets."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestResult result;
        result.setState(TestRunning);
        for (int i = 0; i < c.sent; ++i) result.countPacketSent();
        // Equal stamps for each reply keep the latency at 1.0 ms whichever replies are counted, so
        // only the counts can differ between cases.
        for (uint32_t sequence : c.replies) result.onReply(sequence, at(100, 0), at(100, 0), at(100, 0), at(100, 2000));
        EXPECT_LE(result.getRepliesReceived(), result.getProbesSent());
        EXPECT_EQ(std::to_string(rowCount(result)), c.received) << "one row a probe answered";
        result.finishResponse();
        EXPECT_EQ(result.getFinalResults(), c.text);
        EXPECT_EQ(property(result, "received"), c.received);
        EXPECT_EQ(property(result, "duplicates"), c.duplicates);
    }
}

TEST(ResponseFigures, DuplicatesComeAfterThePropertiesEveryReaderKnows) {
    TestResult result;
    result.setState(TestRunning);
    result.countPacketSent();
    result.onReply(0, at(100, 0), at(100, 0), at(100, 0), at(100, 2000));
    result.onReply(0, at(100, 0), at(100, 0), at(100, 0), at(100, 2000));
    result.finishResponse();
    const std::string xml = result.toXml();
    // No ports were set, yet the port explanation element is still written right after the
    // received count. The duplicates come last, where they cannot separate the elements before
    // them.
    EXPECT_NE(xml.find("<sent>1</sent>\n    <received>1</received>\n    <portExplanation>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("</portExplanation>\n    <duplicates>1</duplicates>\n</Result>"), std::string::npos) << xml;
}

// With nothing to average, the latency element is left out instead of holding a zero that would
// read as a measurement; the counts are still written.
TEST(ResponseFigures, WithNoReplyThereIsNoLatency) {
    TestResult result;
    result.setState(TestRunning);
    for (int i = 0; i < 5; ++i) result.countPacketSent();
    result.finishResponse();
    EXPECT_EQ(result.getFinalResults(), "No replies arrived.  Lost 100.0 percent of the packets.");
    EXPECT_EQ(property(result, "latency"), "<absent>");
    EXPECT_EQ(property(result, "sent"), "5");
    EXPECT_EQ(property(result, "received"), "0");
}

TEST(ResponseFigures, RowsStopAtTheCapAndTheTableSaysHowManyRepliesItLeftOut) {
    TestResult result;
    result.testType = TestTypeResponse;
    // A row brings four cells of its own; the report number and the time fill the first two
    // columns. That makes six, the colspan of the note expected below.
    result.setReportColumns({"Report", "Min:Sec", "a", "b", "c", "d"});
    result.setState(TestRunning);
    const int replies = static_cast<int>(TestResult::MaxReportRows) + 25;
    for (int i = 0; i < replies; ++i) {
        result.countPacketSent();
        result.onReply(static_cast<uint32_t>(i), at(100, 0), at(100, 0), at(100, 0), at(100, 2000));
    }
    EXPECT_EQ(rowCount(result), static_cast<int>(TestResult::MaxReportRows));
    const std::string table = result.getReportTableHtml();
    // The row numbered 10000 comes straight after the note, so the table starts with the last row
    // kept.
    EXPECT_NE(table.find("<tr>\n<td colspan=\"6\">The figures count 25 more replies than this table shows.</td>\n</tr>\n"
                         "<tr>\n<td>10000</td>"),
              std::string::npos)
        << table.substr(0, 400);
    result.finishResponse();
    // The cap limits only the rows: replies beyond it still count as received.
    EXPECT_EQ(property(result, "received"), std::to_string(replies));
}

}  // namespace
