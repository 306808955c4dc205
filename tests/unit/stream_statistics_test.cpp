// The streaming statistics of a result: packets sorted by sequence number,
// gaps, late and duplicate packets, the jitter filter, the report rows, the
// final sentences, the gap table and the XML properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/results/test_result.h"

namespace {

const int kPacketSize = 172;
const long long kSpacing = 20000;  // microseconds between packets, as a VoIP stream
const long long kBaseMicros = 1700000000LL * 1000000;

Timestamp stamp(long long micros) {
    Timestamp t;
    t.seconds = static_cast<int>(micros / 1000000);
    t.microseconds = static_cast<int>(micros % 1000000);
    return t;
}

// A running streaming result fed with packets on made-up clocks: packet n is
// sent at n x 20 ms, and arrives when the test says (by default 1 ms later).
class StreamFeed {
public:
    explicit StreamFeed(int reportInterval = 1) {
        result.setReportInterval(reportInterval);
        result.setState(TestRunning);
    }

    // Packet seq arrives at its send time plus transit.
    void packet(uint32_t seq, long long transit = 1000, uint32_t previousSend = 100) {
        const long long sent = kBaseMicros + seq * kSpacing;
        arriveAt(seq, sent + transit, previousSend, sent);
    }
    // Packet seq arrives at arrival (microseconds after the base), by default
    // sent 1 ms before.
    void arriveAt(uint32_t seq, long long arrival, uint32_t previousSend = 100, long long sent = -1) {
        const long long at = arrival < kBaseMicros ? kBaseMicros + arrival : arrival;
        result.onStreamPacket(seq, kPacketSize, previousSend, stamp(sent < 0 ? at - 1000 : sent), stamp(at));
    }
    void sequence(const std::vector<uint32_t>& seqs) {
        for (uint32_t s : seqs) packet(s);
    }
    // Ends the stream exactly `seconds` after the first arrival.
    void finish(long long firstArrival, double seconds) {
        result.finishStreaming(stamp(firstArrival + static_cast<long long>(seconds * 1000000)));
    }
    std::vector<ReportRow> rows() const {
        std::vector<ReportRow> all;
        for (int i = 0; auto row = result.getReportRow(i); ++i) all.push_back(*row);
        return all;
    }

    TestResult result;
};

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    size_t from = text.find(open);
    if (from == std::string::npos) return "<absent>";
    from += open.size();
    return text.substr(from, text.find(close, from) - from);
}

std::string property(const TestResult& result, const std::string& name) {
    return between(result.toXml(), "<" + name + ">", "</" + name + ">");
}

TEST(StreamStatistics, EachPacketIsSortedByItsSequenceNumber) {
    struct Case {
        const char* what;
        std::vector<uint32_t> seqs;
        int late, duplicates, missing;
        std::vector<int> gapsBySize;  // sizes 1 to 5, ended gaps
        int largeGaps, openGap;
    } cases[] = {
        {"in sequence", {0, 1, 2, 3, 4, 5}, 0, 0, 0, {0, 0, 0, 0, 0}, 0, 0},
        {"a stream need not start at 0", {7, 8, 9}, 0, 0, 0, {0, 0, 0, 0, 0}, 0, 0},
        // 5 opens a gap of two, 6 ends it.
        {"gap", {0, 1, 2, 5, 6, 7}, 0, 0, 2, {0, 1, 0, 0, 0}, 0, 0},
        {"way late", {0, 1, 3, 2}, 1, 0, 1, {0, 0, 0, 0, 0}, 0, 1},
        {"duplicates", {0, 1, 1, 2, 2, 3}, 0, 2, 0, {0, 0, 0, 0, 0}, 0, 0},
        {"late and duplicate inside a gap", {0, 1, 4, 2, 2, 5}, 1, 1, 2, {0, 1, 0, 0, 0}, 0, 0},
        // 6 opens a gap while the gap of 3 is open: both are counted.
        {"two gaps in a row", {0, 1, 3, 6, 7}, 0, 0, 3, {1, 1, 0, 0, 0}, 0, 0},
        {"a large gap", {0, 10, 11, 12}, 0, 0, 9, {0, 0, 0, 0, 0}, 1, 0},
        {"gap open at the end", {0, 1, 2, 9}, 0, 0, 6, {0, 0, 0, 0, 0}, 0, 6},
        {"from before the first packet", {5, 6, 4, 7}, 1, 0, 0, {0, 0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFeed feed;
        feed.sequence(c.seqs);
        StreamingCounts counts = feed.result.getStreamingCounts();
        EXPECT_EQ(counts.packets, static_cast<int>(c.seqs.size()));
        // Every packet but a second copy brings its bytes.
        EXPECT_EQ(counts.bytes, (counts.packets - c.duplicates) * kPacketSize);
        EXPECT_EQ(counts.late, c.late);
        EXPECT_EQ(counts.duplicates, c.duplicates);
        EXPECT_EQ(counts.missing, c.missing);
        for (int size = 1; size <= 5; ++size) EXPECT_EQ(counts.gapsBySize[size - 1], c.gapsBySize[size - 1]) << size;
        EXPECT_EQ(counts.largeGaps, c.largeGaps);
        EXPECT_EQ(counts.openGap, c.openGap);
    }
}

TEST(StreamStatistics, AGapStillOpenAtTheEndIsCounted) {
    StreamFeed small;
    small.sequence({0, 1, 2, 5});
    small.finish(kBaseMicros, 1);
    EXPECT_EQ(small.result.getStreamingCounts().gapsBySize[1], 1);
    EXPECT_EQ(small.result.getStreamingCounts().openGap, 0);

    StreamFeed large;
    large.sequence({0, 1, 2, 9});
    large.finish(kBaseMicros, 1);
    EXPECT_EQ(large.result.getStreamingCounts().largeGaps, 1);
    EXPECT_EQ(large.result.longResults,
              "<br><b>Consecutive packet drops detected:</b>  Large gaps of 6 packets or more in a row were found 1 "
              "times.");
}

TEST(StreamStatistics, FinalSentencesSayWhatWasLostAndHow) {
    struct Case {
        const char* what;
        std::vector<uint32_t> seqs;
        const char* text;
        const char* lost;
        const char* outOfOrder;
        const char* dropped;
    } cases[] = {
        {"nothing lost", {0, 1, 2, 3}, "Jitter average is 0 milliseconds.<br>No lost packets.  ", "0", "0", "0"},
        {"late, not lost", {0, 1, 3, 2},
         "Jitter average is 0 milliseconds.<br>There were 1 packets missing from the stream, amounting to  25.0 "
         "percent of the total. All the missing packets arrived, but too late to be used. ",
         "1", "1", "0"},
        // Only 3 of the 4 missing ever came; 3 came twice, which makes nothing
        // arrive. 4 of the 7 sent (0 to 6) were missing.
        {"lost, one late, one twice", {0, 5, 3, 3, 6},
         "Jitter average is 0 milliseconds.<br>There were 4 packets missing from the stream, amounting to  57.1 "
         "percent of the total. 3 of the packets were dropped by the network.<br>1 packets arrived more than once.",
         "4", "1", "3"},
        {"a packet from before the first is not a lost one found", {5, 6, 4, 7},
         "Jitter average is 0 milliseconds.<br>No lost packets.  ", "0", "1", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFeed feed;
        feed.sequence(c.seqs);
        feed.finish(kBaseMicros, 1);
        EXPECT_EQ(feed.result.getFinalResults(), c.text);
        EXPECT_EQ(property(feed.result, "lost"), c.lost);
        EXPECT_EQ(property(feed.result, "outOfOrder"), c.outOfOrder);
        EXPECT_EQ(property(feed.result, "droppedByNetwork"), c.dropped);
    }
}

TEST(StreamStatistics, LossIsAShareOfThePacketsSent) {
    // 100 packets received, 5 missing: 5 of the 105 sent, 4.8 percent (not 5 of
    // the 100 received, which at a loss of half would pass 100 percent).
    StreamFeed feed;
    for (uint32_t s = 0; s < 105; ++s) {
        if (s < 50 || s >= 55) feed.packet(s);
    }
    feed.finish(kBaseMicros, 2);
    EXPECT_EQ(feed.result.getFinalResults(),
              "Jitter average is 0 milliseconds.<br>There were 5 packets missing from the stream, amounting to   4.8 "
              "percent of the total. 5 of the packets were dropped by the network.");
    EXPECT_EQ(property(feed.result, "lostPercent"), "   4.762");
    EXPECT_EQ(feed.result.longResults,
              "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\" >\n<tr><td>5 (1 times)</td></tr>\n"
              "</table>");
}

TEST(StreamStatistics, TheGapTableListsTheLargestSizesFirst) {
    StreamFeed feed;
    // Gaps of 1, 3 and 1, each ended by the packet after the one that opened it.
    feed.sequence({0, 2, 3, 7, 8, 10, 11, 12});
    feed.finish(kBaseMicros, 1);
    EXPECT_EQ(feed.result.longResults,
              "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\" >\n"
              "<tr><td>3 (1 times)</td><td>1 (2 times)</td></tr>\n</table>");
}

TEST(StreamStatistics, XmlPropertiesFollowTheFinalResultsInOrder) {
    StreamFeed feed;
    feed.result.setLocalStreamPort(40000);
    feed.result.setRemoteStreamPort(40001);
    for (uint32_t s = 0; s < 100; ++s) feed.packet(s);
    // 100 packets counted over exactly 2 s.
    feed.finish(kBaseMicros + 1000, 2);
    const std::string xml = feed.result.toXml();
    const std::string expected =
        "    <jitter>  0.0</jitter>\n"
        "    <lost>0</lost>\n"
        "    <outOfOrder>0</outOfOrder>\n"
        "    <droppedByNetwork>0</droppedByNetwork>\n"
        "    <bytesPerSecond>8600</bytesPerSecond>\n"
        "    <portExplanation>&lt;br&gt;Local machine received UDP packets on port 40000.&lt;br&gt;Remote server "
        "sent UDP packets on port 40001.</portExplanation>\n";
    EXPECT_NE(xml.find("</finalResults>\n" + expected), std::string::npos) << xml;
    EXPECT_EQ(feed.result.getPortExplanation(),
              "<br>Local machine received UDP packets on port 40000.<br>Remote server sent UDP packets on port 40001.");
    EXPECT_NE(xml.find("</portExplanation>\n    <lostPercent>   0.000</lostPercent>\n</Result>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<duplicates>"), std::string::npos);
}

TEST(StreamStatistics, TheSummaryLossIsTheShareTheRowsShow) {
    // Three seconds of a stream that loses two packets of every five, as a
    // link that carries three fifths of it, then stops early in the fourth.
    StreamFeed feed;
    uint32_t s = 0;
    for (; s < 170; ++s) {
        if (s % 5 < 3) feed.arriveAt(s, s * 20000LL);
    }
    feed.finish(kBaseMicros, 3.4);
    long long lost = 0, received = 0;
    for (const ReportRow& row : feed.rows()) {
        received += std::stoll(row.cells[0]);
        lost += std::stoll(row.cells[1]);
    }
    ASSERT_EQ(feed.rows().size(), 3u);
    // Packets 0 to 167 were sent as far as the last that came (167): 102
    // came, 66 are missing.
    EXPECT_EQ(property(feed.result, "lost"), "66");
    EXPECT_EQ(property(feed.result, "lostPercent"), "  39.286");
    EXPECT_NEAR(std::stod(property(feed.result, "lostPercent")), 100.0 * lost / (lost + received), 1.0);
    EXPECT_NE(feed.result.getFinalResults().find("amounting to  39.3 percent of the total."), std::string::npos)
        << feed.result.getFinalResults();
}

TEST(StreamStatistics, BytesPerSecondAreTheBytesThatArrived) {
    struct Case {
        const char* what;
        int keepOneIn;  // packets that arrive: every one of these
        const char* bytesPerSecond;
    } cases[] = {
        // 100 packets of 172 bytes in 2 s.
        {"all arrive", 1, "8600"},
        // Each packet that arrives opens or ends a gap: all of them count.
        {"every other", 2, "4300"},
        {"one in five", 5, "1720"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFeed feed;
        for (uint32_t s = 0; s < 100; ++s) {
            if (s % c.keepOneIn == 0) feed.packet(s);
        }
        feed.packet(40);  // a second copy brings nothing
        feed.finish(kBaseMicros + 1000, 2);
        EXPECT_EQ(property(feed.result, "bytesPerSecond"), c.bytesPerSecond);
    }
}

TEST(StreamStatistics, NoPacketsAtAllIsSaidPlainly) {
    StreamFeed feed;
    feed.result.setLocalStreamPort(40000);
    feed.result.setRanEntireTime(true);
    feed.result.finishStreaming(stamp(kBaseMicros));
    EXPECT_EQ(feed.result.getFinalResults(),
              "No packets arrived from the remote computer.<br>Test ran entire time period you asked for.");
    const std::string xml = feed.result.toXml();
    EXPECT_EQ(xml.find("<jitter>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<lost>"), std::string::npos);
    EXPECT_EQ(feed.result.getPortExplanation(), "<br>Local machine waited for UDP packets on port 40000.");
}

TEST(StreamStatistics, OnlyARunningTestIsFinished) {
    StreamFeed feed;
    feed.sequence({0, 1});
    feed.result.setState(TestDone);
    feed.finish(kBaseMicros, 1);
    EXPECT_EQ(feed.result.getFinalResults(), "Test is still running...");
}

// The filter's step, as stated: a sixteenth of the distance, truncated toward zero.
int filterStep(int estimate, int sample) { return estimate + (sample - estimate) / 16; }

TEST(StreamStatistics, TheJitterFilterTakesEachSampleAtTheNextPacket) {
    StreamFeed feed;
    feed.packet(0);
    feed.packet(1, 1000 + 3200);  // arrives 3200 us later than its spacing says
    EXPECT_EQ(feed.result.getStreamingCounts().transitVariation, 3200);
    EXPECT_EQ(feed.result.getStreamingCounts().jitterSamples, 0);
    feed.packet(2, 1000 + 3200 - 190);  // the next sample is 190
    StreamingCounts counts = feed.result.getStreamingCounts();
    EXPECT_EQ(counts.smoothedJitter, 200);
    EXPECT_EQ(counts.transitVariation, 190);
    // (190 - 200) / 16 truncates to 0: the estimate stays.
    feed.packet(3, 1000 + 3200 - 190);
    EXPECT_EQ(feed.result.getStreamingCounts().smoothedJitter, 200);
    EXPECT_EQ(feed.result.getStreamingCounts().jitterSamples, 2);

    // A previous send call above 5000 us spoils the sample it would bring; 5000 does not.
    StreamFeed slow;
    slow.packet(0);
    slow.packet(1, 1000 + 3200);
    slow.packet(2, 1000 + 3200, 5001);
    EXPECT_EQ(slow.result.getStreamingCounts().jitterSamples, 0);
    slow.packet(3, 1000 + 6400, 5000);
    EXPECT_EQ(slow.result.getStreamingCounts().jitterSamples, 1);
    EXPECT_EQ(slow.result.getStreamingCounts().smoothedJitter, 0);  // the sample of packet 2 was 0
}

TEST(StreamStatistics, AfterALatePacketTheClockOffsetNeverEntersTheJitter) {
    // The two agents' clocks differ by three seconds.
    const long long offset = 3000000;
    StreamFeed feed;
    for (uint32_t s : {0u, 1u, 3u, 2u, 4u, 5u}) feed.packet(s, offset);
    // 2 came late; 4 ends the gap; 5 only takes up the spacing again.
    EXPECT_EQ(feed.result.getStreamingCounts().transitVariation, -1);
    feed.packet(6, offset + 250);
    EXPECT_EQ(feed.result.getStreamingCounts().transitVariation, 250);
    feed.packet(7, offset + 250);
    EXPECT_EQ(feed.result.getStreamingCounts().smoothedJitter, 250 / 16);
}

TEST(StreamStatistics, TheAverageCountsFromTheSeventeenthEstimateElseTheCurrentOne) {
    // Arrivals alternate early and late by 2 ms: every sample is 2000 us.
    auto run = [](int packets) {
        StreamFeed feed;
        for (int s = 0; s < packets; ++s) feed.packet(static_cast<uint32_t>(s), 1000 + (s % 2) * 2000);
        feed.finish(kBaseMicros + 1000, 1);
        return feed.result.getFinalResults();
    };
    int estimate = 0;
    long long sum = 0;
    int counted = 0;
    for (int sample = 1; sample <= 30; ++sample) {
        estimate = filterStep(estimate, 2000);
        if (sample == 10) {
            // 12 packets give 10 samples: the current estimate, rounded to ms.
            EXPECT_EQ(run(12), "Jitter average is " + std::to_string((estimate + 500) / 1000) +
                                   " milliseconds.<br>No lost packets.  ");
        }
        if (sample > 16) {
            sum += estimate;
            ++counted;
        }
    }
    const long long average = sum / counted;
    EXPECT_EQ(run(32), "Jitter average is " + std::to_string((average + 500) / 1000) +
                           " milliseconds.<br>No lost packets.  ");
}

TEST(StreamStatistics, ReportRowsComeOncePerPeriod) {
    StreamFeed feed;
    // 44 packets in the first second, one gap of 5 among them.
    for (uint32_t s = 0; s < 49; ++s) {
        if (s < 20 || s >= 25) feed.arriveAt(s, s * 10000);
    }
    EXPECT_TRUE(feed.rows().empty());
    // The packet at 1.0 s closes the first period: it counts in it, 45 packets.
    feed.arriveAt(49, 1000000);
    std::vector<ReportRow> rows = feed.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"45", "5", "10.00%", "5", "0", "0"}));
    EXPECT_EQ(rows[0].time, kBaseMicros / 1000000 + 1);

    // A stall: the next packet comes 3.5 s later, after three more periods
    // have ended; one row each, not one per packet.
    feed.arriveAt(50, 4500000);
    feed.arriveAt(51, 4510000);
    rows = feed.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].cells[0], "1");
    EXPECT_EQ(rows[2].cells, (std::vector<std::string>{"0", "0", "0.00%", "0", "0", "0"}));
    EXPECT_EQ(rows[3].cells[0], "0");
    EXPECT_EQ(rows[3].time, kBaseMicros / 1000000 + 4);
}

TEST(StreamStatistics, AReportIntervalBelowOneSecondIsOneSecond) {
    StreamFeed feed(0);
    for (int s = 0; s <= 150; ++s) feed.arriveAt(static_cast<uint32_t>(s), s * 20000LL);
    // 3 s of packets: rows at 1, 2 and 3 s.
    EXPECT_EQ(feed.rows().size(), 3u);
}

TEST(StreamStatistics, TheAverageJitterCellShowsAValueFromTheSixteenthSample) {
    StreamFeed feed;
    // Arrivals alternate by 2 ms; the row comes with packet 17, at its 16th sample.
    for (int s = 0; s < 17; ++s) feed.packet(static_cast<uint32_t>(s), 1000 + (s % 2) * 2000);
    feed.packet(17, 1000000);
    ASSERT_EQ(feed.rows().size(), 1u);
    int estimate = 0;
    for (int sample = 1; sample <= 16; ++sample) estimate = filterStep(estimate, 2000);
    EXPECT_EQ(feed.result.getStreamingCounts().jitterSamples, 16);
    EXPECT_EQ(feed.rows()[0].cells[5], std::to_string((estimate + 500) / 1000));
    // The largest sample of the period, in whole ms.
    EXPECT_EQ(feed.rows()[0].cells[4], "2");

    StreamFeed early;
    for (int s = 0; s < 16; ++s) early.packet(static_cast<uint32_t>(s), 1000 + (s % 2) * 2000);
    early.packet(16, 1000000);
    EXPECT_EQ(early.result.getStreamingCounts().jitterSamples, 15);
    EXPECT_EQ(early.rows()[0].cells[5], "*");
}

TEST(StreamStatistics, NoRowShowsAMaximumJitterBelowItsAverage) {
    struct Case {
        const char* what;
        std::vector<long long> transits;  // one a packet, microseconds, for two seconds
    } cases[] = {
        // Every sample 700 us: both are 1 ms (a maximum cut to 0 stood below an average rounded to 1).
        {"steady below a millisecond", {}},
        // A rough first second (20 ms samples), then not a single sample
        // above 0: the average still carries the rough second at the end of
        // the quiet one.
        {"quiet after rough", {}},
    };
    for (int n = 0; n < 100; ++n) {
        cases[0].transits.push_back(1000 + (n % 2) * 700);
        cases[1].transits.push_back(n < 48 ? 1000 + (n % 2) * 20000 : 1000);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFeed feed;
        for (size_t n = 0; n < c.transits.size(); ++n) feed.packet(static_cast<uint32_t>(n), c.transits[n]);
        feed.packet(static_cast<uint32_t>(c.transits.size()), 1000);
        std::vector<ReportRow> rows = feed.rows();
        ASSERT_EQ(rows.size(), 2u);
        for (const ReportRow& row : rows) {
            ASSERT_NE(row.cells[5], "*");
            EXPECT_GE(std::stoi(row.cells[4]), std::stoi(row.cells[5])) << "max " << row.cells[4] << ", average " << row.cells[5];
        }
        if (&c == &cases[0]) {
            EXPECT_EQ(rows[1].cells[4], "1");
        }
        // And the summary's average is never above the largest the rows showed.
        feed.finish(kBaseMicros, 2);
        int average = -1;
        sscanf(feed.result.getFinalResults().c_str(), "Jitter average is %d", &average);
        EXPECT_LE(average, std::max(std::stoi(rows[0].cells[4]), std::stoi(rows[1].cells[4])));
    }
}

TEST(StreamStatistics, SequenceNumbersNearTheTopOfTheWordDoNotWrap) {
    StreamFeed feed;
    feed.sequence({0, 1});
    feed.arriveAt(0xFFFFFFFFu, 60000);
    feed.arriveAt(2, 80000);
    StreamingCounts counts = feed.result.getStreamingCounts();
    EXPECT_EQ(counts.missing, 0xFFFFFFFFLL - 2);
    EXPECT_EQ(counts.late, 1);
    feed.finish(kBaseMicros, 1);
    EXPECT_EQ(property(feed.result, "lost"), "4294967293");
}

}  // namespace
