/*
 * Turns the growing byte count of one stream into interval rows and a closing summary in its test
 * result. start sets the time marks and must come first; check then calls writeRow whenever a
 * packet time passes nextUs, and finish works out the average over the whole run from startUs. The
 * marks belong to one report, while reportMutex is shared by all of them.
 */
#include "agent/tests/bandwidth_report.h"

#include <ctype.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "agent/results/test_result.h"
#include "netlib/byte_count.h"

namespace {

// Rows of concurrent streams never interleave. Taken before a result's lock.
std::mutex reportMutex;

constexpr int64_t kMicrosPerSecond = 1000000;
// Seconds; longer intervals (an interval typed as "1e300") are held here.
constexpr double kLongestPeriod = 1e9;

// Gives whole bytes per second, rounded down. The cap is applied before the cast because
// converting a double beyond the 64-bit range is undefined. No elapsed time gives 0, which finish
// words as an unknown bandwidth.
int64_t rateOf(int64_t bytes, double seconds) {
    if (seconds <= 0) return 0;
    double rate = static_cast<double>(bytes) / seconds;
    return rate >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(rate);
}

std::string byteText(double count, char format) {
    char text[100];
    formatByteCount(text, sizeof text, count, format);
    return text;
}

double seconds(int64_t us) { return static_cast<double>(us) / kMicrosPerSecond; }

}  // namespace

void BandwidthReport::start(int64_t nowUs, double interval) {
    bytesAtLastRow = 0;
    rowsEnabled = interval > 0;
    // Whole seconds, and at least one: a shorter period would make the rows spin.
    const double wholeSeconds = rowsEnabled && interval >= 1 ? std::floor(std::min(interval, kLongestPeriod)) : 1;
    // An interval of 2.7 gives a period of 2000000 and one of 0.5 gives 1000000. The period is set
    // even when rows are off; rowsEnabled alone keeps check from writing.
    periodUs = static_cast<int64_t>(wholeSeconds) * kMicrosPerSecond;
    startUs = lastUs = nowUs;
    nextUs = startUs + periodUs;
}

// Writes the row that ends at nextUs, the planned end and not the packet's time, then moves the
// marks on. With a period of 1 s and the first packet at 3.2 s, the row ends at 1.0, nextUs goes
// to 2 s and is then rounded up to 4 s. The next row thus runs from 1 s to 4 s, and its rate is
// averaged over those three seconds.
void BandwidthReport::writeRow(int64_t packetTimeUs, int64_t totalBytes) {
    const int64_t intervalBytes = totalBytes - bytesAtLastRow;
    const double startOffset = seconds(lastUs - startUs);
    const double endOffset = seconds(nextUs - startUs);
    const int64_t rate = rateOf(intervalBytes, endOffset - startOffset);
    char head[64];
    snprintf(head, sizeof head, "%4.1f\t", endOffset);
    char total[32];
    snprintf(total, sizeof total, "%lld\t", static_cast<long long>(totalBytes));
    // Four tab-separated fields: end offset, bytes of the interval, total bytes and rate. The
    // count passed to addReportRowFromLine below has to agree with them.
    const std::string line = head + byteText(static_cast<double>(intervalBytes), static_cast<char>(toupper(format))) +
                             "\t" + total + byteText(static_cast<double>(rate), format);
    {
        std::lock_guard<std::mutex> lock(reportMutex);
        result.addReportRowFromLine(time(nullptr), line, 4);
    }
    lastUs = nextUs;
    nextUs += periodUs;
    bytesAtLastRow = totalBytes;
    // Intervals during which the loop was blocked get no rows.
    if (packetTimeUs > nextUs) nextUs += (packetTimeUs - nextUs + periodUs - 1) / periodUs * periodUs;
}

void BandwidthReport::finish(int64_t endUs, int64_t totalBytes, const std::string& note) {
    const double elapsed = seconds(endUs - startUs);
    // Averages over the whole run, including the time after the last row. A rate below one byte
    // per second is cut to 0 and so reads as unknown too.
    const int64_t rate = rateOf(totalBytes, elapsed);
    std::string text = rate == 0 ? "Bandwidth is unknown.  Try a larger file size."
                                 : "Bandwidth is " + byteText(static_cast<double>(rate), format) + " per second.";
    if (!note.empty()) text += "<br>" + note;
    char time[32];
    snprintf(time, sizeof time, "%7.3f", elapsed);
    std::lock_guard<std::mutex> lock(reportMutex);
    // Under the result's lock, so a page sees the figures whole, done last.
    std::lock_guard<TestResult> figures(result);
    result.setBytesSent(totalBytes);
    result.setBandwidth(rate);
    result.setFinalResults(text);
    result.setProperty("bytesPerSecond", static_cast<long long>(rate));
    result.setProperty("totalBytesSent", static_cast<long long>(totalBytes));
    result.setProperty("time", std::string(time));
    result.setState(TestDone);
}
