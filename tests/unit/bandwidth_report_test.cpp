// Interval rows and final figures of a TCP stream, on a clock the test drives.
#include "agent/tests/bandwidth_report.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "agent/results/test_result.h"

namespace {

constexpr int64_t kSecond = 1000000;

std::vector<std::string> rowCells(const TestResult& result, int index) {
    auto row = result.getReportRow(index);
    return row ? row->cells : std::vector<std::string>{};
}

long long threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

int rowCount(const TestResult& result) {
    int count = 0;
    while (result.getReportRow(count)) ++count;
    return count;
}

bool hasProperty(const TestResult& result, const std::string& line) {
    return result.toXml().find(line) != std::string::npos;
}

TEST(BandwidthReport, RowsComeEachIntervalWithTheirFigures) {
    TestResult result;
    BandwidthReport report(result, 'a');
    const int64_t start = 50 * kSecond;
    report.start(start, 1);
    // 1 MByte a second, checked every 0.1 s.
    int64_t total = 0;
    for (int tenth = 1; tenth <= 35; ++tenth) {
        report.check(start + tenth * kSecond / 10, total);
        total += 104858;
    }
    ASSERT_EQ(rowCount(result), 3);
    // The packet that crossed 1.0 s came at 1.1 s; the bytes before it count.
    EXPECT_EQ(rowCells(result, 0), (std::vector<std::string>{" 1.0", "1.00 MByte", "1048580", "8.39 Mbit"}));
    EXPECT_EQ(rowCells(result, 1)[0], " 2.0");
    EXPECT_EQ(rowCells(result, 2)[0], " 3.0");
    EXPECT_EQ(rowCells(result, 2)[2], std::to_string(104858 * 30));
}

TEST(BandwidthReport, IntervalsSpentBlockedGetNoRowsAndShortIntervalsCannotSpin) {
    struct Case {
        double interval;
        std::vector<int64_t> checks;  // ms after the start
        std::vector<std::string> endOffsets;
    } cases[] = {
        // Blocked from 1.5 s to 5.2 s: one row for that time, then on from 6.0.
        {1, {500, 1500, 5200, 5900, 6100}, {" 1.0", " 2.0", " 6.0"}},
        // 2.7 s reports every 2 s.
        {2.7, {1000, 2100, 3900, 4100}, {" 2.0", " 4.0"}},
        // Below a second: every second, never more often.
        {0.5, {400, 600, 1001, 1500, 2001}, {" 1.0", " 2.0"}},
        // No interval: no rows.
        {0, {1000, 5000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        TestResult result;
        BandwidthReport report(result, 'a');
        report.start(0, c.interval);
        for (int64_t ms : c.checks) report.check(ms * 1000, ms);
        ASSERT_EQ(rowCount(result), static_cast<int>(c.endOffsets.size()));
        for (size_t i = 0; i < c.endOffsets.size(); ++i) {
            EXPECT_EQ(rowCells(result, static_cast<int>(i))[0], c.endOffsets[i]);
        }
    }
    // A packet a whole year late costs one row and no loop per missed interval.
    TestResult result;
    BandwidthReport report(result, 'a');
    report.start(0, 0.2);
    // Counted in this thread's processor time, which a busy machine does not stretch.
    const long long began = threadCpuMicros();
    const int64_t yearLater = int64_t{365} * 86400 * kSecond + kSecond / 2;
    report.check(yearLater, 1);
    report.check(yearLater + kSecond / 4, 1);  // within the interval that row opened
    EXPECT_LT(threadCpuMicros() - began, 100000);
    EXPECT_EQ(rowCount(result), 1);
}

TEST(BandwidthReport, FinalFiguresAreWholeAbove32BitsAndEndTheTest) {
    TestResult result;
    BandwidthReport report(result, 'a');
    report.start(kSecond, 0);
    report.finish(3 * kSecond, 10000000000LL, "");
    EXPECT_EQ(result.getState(), TestDone);
    EXPECT_EQ(result.getFinalResults(), "Bandwidth is 40.0 Gbit per second.");
    EXPECT_TRUE(hasProperty(result, "<bytesSent>10000000000</bytesSent>"));
    EXPECT_TRUE(hasProperty(result, "<bandwidth>5000000000</bandwidth>"));
    EXPECT_TRUE(hasProperty(result, "<bytesPerSecond>5000000000</bytesPerSecond>"));
    EXPECT_TRUE(hasProperty(result, "<totalBytesSent>10000000000</totalBytesSent>"));
    EXPECT_TRUE(hasProperty(result, "<time>  2.000</time>"));
    // The figures stand before the test reads as done.
    const std::string xml = result.toXml();
    EXPECT_LT(xml.find("<time>"), xml.find("<finish>"));
}

TEST(BandwidthReport, NoBytesOrNoTimeReadsUnknownAndNotesAndCancelFollow) {
    struct Case {
        int64_t elapsedUs;
        int64_t bytes;
        const char* note;
        bool cancelled;
        const char* text;
    } cases[] = {
        {kSecond, 0, "", false, "Bandwidth is unknown.  Try a larger file size."},
        {0, 5000, "", false, "Bandwidth is unknown.  Try a larger file size."},
        {kSecond, 0, "The remote agent refused the connection to its bandwidth port 9.", false,
         "Bandwidth is unknown.  Try a larger file size.<br>The remote agent refused the connection to its bandwidth "
         "port 9."},
        {2 * kSecond, 2048, "", true, "Bandwidth is 8.19 Kbit per second.<br>This test was cancelled by the user."},
    };
    for (const Case& c : cases) {
        TestResult result;
        if (c.cancelled) result.cancel();
        BandwidthReport report(result, 'a');
        report.start(0, 0);
        report.finish(c.elapsedUs, c.bytes, c.note);
        EXPECT_EQ(result.getFinalResults(), c.text);
        EXPECT_EQ(result.getState(), TestDone);
    }
}

}  // namespace
