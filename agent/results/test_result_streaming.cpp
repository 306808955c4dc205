// The streaming test's statistics: each packet sorted by its sequence number,
// gaps and late packets counted, the jitter estimated with a running filter,
// a report row per interval, and the final sentences, gap table and XML
// properties.
#include <stdio.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/results/test_result.h"
#include "platform/threads.h"

namespace {

// Each sample moves the jitter estimate by a sixteenth of its distance; the
// average counts the estimates from the one after the sixteenth sample on.
const int kJitterGain = 16;
// A previous send call slower than this (microseconds) spoils the sample.
const uint32_t kSlowSendMicros = 5000;
// Gaps of this many packets or more are counted together.
const int kLargeGap = 6;

std::string decimal(long long value) { return std::to_string(value); }

// Microseconds to the nearest millisecond: the maximum and the average are
// rounded alike, so that neither passes the other on the way to the page.
long long wholeMilliseconds(long long micros) { return (micros + 500) / 1000; }

// How far the arrival spacing of two packets strays from their send spacing.
int transitVariationMicros(const Timestamp& sent, const Timestamp& previousSent, const Timestamp& received,
                           const Timestamp& previousReceived) {
    const int64_t sendSpacing = timestampMicros(sent) - timestampMicros(previousSent);
    const int64_t arrivalSpacing = timestampMicros(received) - timestampMicros(previousReceived);
    return static_cast<int>(std::min<int64_t>(std::llabs(sendSpacing - arrivalSpacing), INT_MAX));
}

}  // namespace

void TestResult::onStreamPacket(uint32_t sequenceWord, int packetSize, uint32_t previousSendMicros,
                                const Timestamp& sent, const Timestamp& received) {
    Guard guard(mutex);
    try {
        const int64_t sequence = sequenceWord;
        const bool first = lastSequence == -1;
        const bool old = !first && sequence < nextSequence;
        const SequenceWindow::Old oldKind = old ? sequenceWindow.arriveOld(sequence) : SequenceWindow::Old::FillsHole;
        const bool duplicate = old && oldKind == SequenceWindow::Old::Duplicate;

        ++packetCount;
        ++intervalPackets;
        // The sample of the previous packet, now that its send time is known.
        if (!duplicate && previousSendMicros <= kSlowSendMicros && transitVariation != -1) {
            maxJitterMicros = std::max(maxJitterMicros, transitVariation);
            smoothedJitter += (transitVariation - smoothedJitter) / kJitterGain;
            ++jitterSamples;
            if (jitterSamples > kJitterGain) {
                jitterSum += smoothedJitter;
                ++jitterSumCount;
            }
        }
        // Every packet but a second copy brings its bytes.
        if (!duplicate) byteCount += packetSize;
        if (first) {
            firstSequence = sequence;
            streamStart = received;
            nextStreamRowMicros = timestampMicros(received) + streamRowPeriodMicros();
        }
        addStreamingRows(timestampMicros(received));

        if (old) {
            if (duplicate) {
                ++duplicateCount;
                return;
            }
            ++lateCount;
            if (oldKind == SequenceWindow::Old::FillsHole) ++lateFilledHoles;
            // The next packet in sequence starts the spacing anew: a late
            // packet's own times say nothing about it.
            transitVariation = -1;
            jitterReference = false;
            return;
        }
        auto takeAsNewest = [this, sequence] {
            lastSequence = sequence;
            nextSequence = sequence + 1;
            sequenceWindow.advanceTo(sequence);
        };
        if (first) {
            transitVariation = -1;
        } else if (sequence > nextSequence) {
            // A gap: the packets before this one are missing so far; a gap
            // that was still open is over.
            if (openGap > 0) recordGap(openGap);
            const int64_t gap = sequence - nextSequence;
            openGap = gap;
            intervalMaxGap = std::max(intervalMaxGap, gap);
            intervalLost += gap;
            missingTotal += gap;
            transitVariation = -1;
        } else if (openGap > 0) {
            // The packet after the one that opened a gap ends it; the spacing
            // still counts from that one.
            recordGap(openGap);
            openGap = 0;
            takeAsNewest();
            transitVariation = -1;
            return;
        } else {
            // After a late packet there is nothing to count from: this one starts it.
            transitVariation =
                jitterReference ? transitVariationMicros(sent, previousSent, received, previousReceived) : -1;
        }
        takeAsNewest();
        previousSent = sent;
        previousReceived = received;
        jitterReference = true;
    } catch (...) {
        rethrowIfForcedStop();
        printOutput("Exception!!\n");
    }
}

void TestResult::recordGap(int64_t size) {
    if (size >= kLargeGap) {
        ++largeGapCount;
    } else {
        ++gapsBySize[size - 1];
    }
}

// One row per report period that has ended by the arrival, even when no packet
// came in some of them.
void TestResult::addStreamingRows(int64_t receivedMicros) {
    const int64_t period = streamRowPeriodMicros();
    while (receivedMicros >= nextStreamRowMicros) {
        const double lostPercent =
            intervalPackets > 0 ? static_cast<double>(intervalLost) / (intervalLost + intervalPackets) * 100 : 0;
        char lostText[32];
        snprintf(lostText, sizeof lostText, "%3.2f%%", lostPercent);
        const std::string averageJitter = jitterSamples < kJitterGain ? "*" : decimal(wholeMilliseconds(smoothedJitter));
        addReportRow(static_cast<time_t>(nextStreamRowMicros / 1000000),
                     {decimal(intervalPackets), decimal(intervalLost), lostText, decimal(intervalMaxGap),
                      decimal(wholeMilliseconds(maxJitterMicros)), averageJitter});
        intervalPackets = 0;
        intervalLost = 0;
        intervalMaxGap = 0;
        // The average carries the jitter of earlier intervals into this one,
        // so the largest of this one starts from it: a quiet interval after a
        // rough one never shows a maximum below its average.
        maxJitterMicros = smoothedJitter;
        nextStreamRowMicros += period;
    }
}

// A report interval below a second would flood the rows.
int64_t TestResult::streamRowPeriodMicros() const { return std::max(1, reportInterval.load()) * 1000000LL; }

void TestResult::finishStreaming(const Timestamp& end) {
    Guard guard(mutex);
    if (state != TestRunning) return;
    if (openGap > 0) {
        recordGap(openGap);
        openGap = 0;
    }
    streamEnd = end;
    if (packetCount == 0) {
        setFinalResults("No packets arrived from the remote computer.");
        const std::string ports = "<br>Local machine waited for UDP packets on port " + decimal(localStreamPort) + ".";
        setPortExplanation(ports);
        setProperty("portExplanation", ports);
        return;
    }

    const double elapsed = static_cast<double>(timestampMicros(streamEnd) - timestampMicros(streamStart)) / 1000000;
    // The share of the packets sent from the first to the last that came:
    // each of them arrived in time or is missing (a late one is both).
    const int64_t expected = nextSequence - firstSequence;
    const double lossPercent = static_cast<double>(missingTotal) * 100 / static_cast<double>(expected);
    const long long bytesPerSecond = elapsed > 0 ? static_cast<long long>(static_cast<double>(byteCount) / elapsed) : 0;
    // Before the filter has warmed up, its current estimate is all there is.
    const long long average =
        jitterSumCount > 0 ? static_cast<long long>(jitterSum / jitterSumCount) : smoothedJitter;
    char line[300];
    snprintf(line, sizeof line, "Jitter average is %lld milliseconds.", std::llabs(wholeMilliseconds(average)));
    std::string text = line;
    long long droppedByNetwork = 0;
    if (missingTotal > 0) {
        snprintf(line, sizeof line,
                 "<br>There were %lld packets missing from the stream, amounting to %5.1f percent of the total. ",
                 static_cast<long long>(missingTotal), lossPercent);
        text += line;
        droppedByNetwork = std::max<int64_t>(0, missingTotal - lateFilledHoles);
        if (droppedByNetwork == 0) {
            text += "All the missing packets arrived, but too late to be used. ";
        } else {
            snprintf(line, sizeof line, "%lld of the packets were dropped by the network.", droppedByNetwork);
            text += line;
        }
        if (largeGapCount > 0) {
            longResults += "<br><b>Consecutive packet drops detected:</b>  Large gaps of " + decimal(kLargeGap) +
                           " packets or more in a row were found " + decimal(largeGapCount) + " times.";
        }
        if (std::any_of(std::begin(gapsBySize), std::end(gapsBySize), [](int count) { return count > 0; })) {
            longResults += "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\" >\n<tr>";
            for (int size = 5; size >= 1; --size) {
                if (gapsBySize[size - 1] == 0) continue;
                longResults += "<td>" + decimal(size) + " (" + decimal(gapsBySize[size - 1]) + " times)</td>";
            }
            longResults += "</tr>\n</table>";
        }
    } else {
        text += "<br>No lost packets.  ";
    }
    if (duplicateCount > 0) {
        snprintf(line, sizeof line, "<br>%lld packets arrived more than once.", static_cast<long long>(duplicateCount));
        text += line;
    }
    setFinalResults(text);

    snprintf(line, sizeof line, "%5.1f", smoothedJitter * 0.001);
    setProperty("jitter", std::string(line));
    setProperty("lost", static_cast<long long>(missingTotal));
    setProperty("outOfOrder", static_cast<long long>(lateCount));
    setProperty("droppedByNetwork", droppedByNetwork);
    setProperty("bytesPerSecond", bytesPerSecond);
    const std::string ports = "<br>Local machine received UDP packets on port " + decimal(localStreamPort) +
                              ".<br>Remote server sent UDP packets on port " + decimal(remoteStreamPort) + ".";
    setPortExplanation(ports);
    setProperty("portExplanation", ports);
    // Our own additions come after the properties every reader knows.
    setProperty("lostPercent", lossPercent);
    if (duplicateCount > 0) setProperty("duplicates", static_cast<long long>(duplicateCount));
}

StreamingCounts TestResult::getStreamingCounts() const {
    Guard guard(mutex);
    StreamingCounts counts;
    counts.packets = packetCount;
    counts.bytes = byteCount;
    counts.late = lateCount;
    counts.duplicates = duplicateCount;
    counts.missing = missingTotal;
    std::copy(std::begin(gapsBySize), std::end(gapsBySize), counts.gapsBySize);
    counts.largeGaps = largeGapCount;
    counts.openGap = openGap;
    counts.transitVariation = transitVariation;
    counts.smoothedJitter = smoothedJitter;
    counts.jitterSamples = jitterSamples;
    counts.jitterSumCount = jitterSumCount;
    return counts;
}
