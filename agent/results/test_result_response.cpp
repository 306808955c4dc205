// The response-time test's statistics: one row per probe that had its reply,
// and the final figures.
#include <stdio.h>
#include <time.h>

#include "agent/results/test_result.h"

namespace {

// Microseconds from one wire stamp to another; the seconds words wrap modulo 2^32.
int64_t microsBetween(const Timestamp& from, const Timestamp& to) {
    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(to.seconds) - static_cast<uint32_t>(from.seconds));
    const int64_t micros =
        static_cast<int64_t>(static_cast<uint32_t>(to.microseconds)) - static_cast<uint32_t>(from.microseconds);
    return static_cast<int64_t>(seconds) * 1000000 + micros;
}

std::string millisecondsText(int64_t micros) {
    char text[32];
    snprintf(text, sizeof text, "%lld ms", static_cast<long long>(micros / 1000));
    return text;
}

}  // namespace

void TestResult::onReply(uint32_t sequence, const Timestamp& clientSend, const Timestamp& reflectorReceive,
                         const Timestamp& reflectorSend, const Timestamp& clientReceive) {
    // A round trip below zero can only come from this computer's clock
    // being set back meanwhile: it counts as none.
    int64_t total = microsBetween(clientSend, clientReceive);
    if (total < 0) total = 0;
    // A delay in the reflector beyond the whole round trip (or below zero) is cut to it.
    int64_t remote = microsBetween(reflectorReceive, reflectorSend);
    if (remote < 0 || remote > total) remote = total;
    const int64_t travel = (total - remote) / 2;

    Guard guard(mutex);
    // A link may duplicate a probe or its reply: the probe was answered once.
    switch (replyTally.arrive(sequence, probesSent)) {
        case ReplyTally::Reply::NotSent:
            return;
        case ReplyTally::Reply::Again:
            ++duplicateCount;
            return;
        case ReplyTally::Reply::First:
            break;
    }
    ++repliesReceived;
    ++packetCount;
    travelTimeSumUs += travel;
    char counts[32];
    snprintf(counts, sizeof counts, "%d / %d", probesSent.load(), repliesReceived.load());
    char average[64];
    snprintf(average, sizeof average, "%5.3f ms", static_cast<double>(travelTimeSumUs) / packetCount / 1000.0);
    addReportRow(time(nullptr), {counts, millisecondsText(travel), millisecondsText(remote), average});
}

void TestResult::finishResponse() {
    Guard guard(mutex);
    if (responseFinished || (state != TestRunning && state != TestWaitingForData)) return;
    responseFinished = true;
    const int sent = probesSent;
    const int received = repliesReceived;
    // With nothing sent nothing was lost.
    lostPercent = sent > 0 && received < sent ? (sent - received) * 100.0 / sent : 0.0;
    char text[200];
    std::string figures;
    if (packetCount != 0) {
        averageTravelTime = static_cast<double>(travelTimeSumUs) / packetCount / 1000.0;
        snprintf(text, sizeof text, "Network response time, or latency, is %5.1f milliseconds.  ", averageTravelTime);
        figures = text;
    } else {
        // With no reply there is no time to tell: a latency of 0 would be a figure with nothing behind it.
        figures = "No replies arrived.  ";
    }
    snprintf(text, sizeof text, "Lost %2.1f percent of the packets.", lostPercent);
    figures += text;
    if (duplicateCount > 0) figures += "<br>" + std::to_string(duplicateCount) + " replies arrived more than once.";
    setFinalResults(figures);
    if (packetCount != 0) setProperty("latency", averageTravelTime);
    setProperty("sent", sent);
    setProperty("received", received);
    const std::string ports = "<br>Sent UDP packets from port " + std::to_string(localResponsePort) +
                              " to remote reflector on port " + std::to_string(remoteReflectorPort);
    setPortExplanation(ports);
    setProperty("portExplanation", ports);
    // Our own addition comes after the properties every reader knows.
    if (duplicateCount > 0) setProperty("duplicates", static_cast<long long>(duplicateCount));
}
