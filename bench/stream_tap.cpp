// The stream benchmark's independent count: watches one interface with a
// packet socket and measures the stream packets that arrive for one UDP port,
// by the kernel's arrival times, without the agent's help. Prints one line:
//   packets first_seq last_seq missing late duplicates first_to_last_s rate_pps
//   jitter_us (the running 1/16 filter's final value, as a receiver computes it)
//   jitter_avg_us (its average over the run)
//   jitter_max_us (the largest change of transit time between two packets in a row)
// It ends when the stream has been silent for a second after it began, or
// at the given limit.
//
// Usage: stream_tap <interface> <UDP destination port> <seconds at most>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "agent/tests/stream_packet.h"
#include "packet_tap.h"

namespace {

class StreamFigures {
public:
    void add(uint32_t sequence, const Timestamp& sent, int64_t arrivalNanos) {
        if (!seen.insert(sequence).second) {
            ++duplicates;
            return;
        }
        ++packets;
        if (packets == 1) firstNanos = arrivalNanos;
        lastNanos = arrivalNanos;
        if (packets > 1 && sequence < highest) {
            ++late;
            return;
        }
        // The filter takes consecutive packets only, as a receiver's does.
        const double transit = static_cast<double>(arrivalNanos) / 1000 - static_cast<double>(timestampMicros(sent));
        if (packets > 1 && sequence == highest + 1) {
            const double variation = std::fabs(transit - previousTransit);
            jitter += (variation - jitter) / 16;
            largestVariation = std::max(largestVariation, variation);
            jitterSum += jitter;
            ++jitterCount;
        }
        previousTransit = transit;
        highest = sequence;
    }

    void print() const {
        const double seconds = static_cast<double>(lastNanos - firstNanos) / 1e9;
        const long long expected = packets ? static_cast<long long>(highest) - *seen.begin() + 1 : 0;
        printf(
            "packets=%lld first_seq=%u last_seq=%u missing=%lld late=%lld duplicates=%lld first_to_last_s=%.6f "
            "rate_pps=%.3f jitter_us=%.1f jitter_avg_us=%.1f jitter_max_us=%.1f\n",
            packets, packets ? *seen.begin() : 0, highest, expected - packets, late, duplicates, seconds,
            seconds > 0 ? static_cast<double>(packets - 1) / seconds : 0.0, jitter,
            jitterCount ? jitterSum / jitterCount : 0.0, largestVariation);
    }

private:
    std::set<uint32_t> seen;
    long long packets = 0, late = 0, duplicates = 0;
    uint32_t highest = 0;
    int64_t firstNanos = 0, lastNanos = 0;
    double previousTransit = 0, jitter = 0, jitterSum = 0, largestVariation = 0;
    long long jitterCount = 0;
};

}  // namespace

int main(int argc, char** argv) {
    TapArguments arguments;
    if (!readTapArguments(argc, argv, "stream_tap", "UDP destination port", arguments)) return 2;
    const long port = arguments.port;
    PacketTap tap(arguments.interfaceName, arguments.seconds);
    if (!tap.watching()) return 1;
    // Ready: the caller may start the stream now.
    fprintf(stderr, "stream_tap: listening\n");

    StreamFigures figures;
    UdpArrival arrival;
    while (tap.next(arrival)) {
        StreamPacketHeader header;
        if (arrival.destinationPort != port ||
            !readStreamHeader(arrival.payload, arrival.length, arrival.length, header)) {
            continue;
        }
        figures.add(header.sequence, header.sent, arrival.arrivalNanos);
        tap.sawTraffic();
    }
    figures.print();
    return 0;
}
