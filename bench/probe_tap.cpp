// The load benchmark's own view of a response-time test: watches one
// interface with a packet socket and times every reflected probe that comes
// back from the reflector's UDP port, by the kernel's arrival time, as the
// agent would: from the probe's send stamp to the reply's arrival, less the
// time the reflector held it (its two stamps). Prints one line:
//   replies duplicates rtt_median_us rtt_p99_us rtt_max_us rtt_mean_us
// It ends when the replies have been silent for a second after they began,
// or at the given limit.
//
// Usage: probe_tap <interface> <reflector's UDP port> <seconds at most>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "agent/tests/probe_packet.h"
#include "packet_tap.h"
#include "shared/quantile.h"

int main(int argc, char** argv) {
    TapArguments arguments;
    if (!readTapArguments(argc, argv, "probe_tap", "reflector's UDP port", arguments)) return 2;
    const long port = arguments.port;
    PacketTap tap(arguments.interfaceName, arguments.seconds);
    if (!tap.watching()) return 1;
    // Ready: the caller may start the test now.
    fprintf(stderr, "probe_tap: listening\n");

    std::set<uint32_t> seen;
    std::vector<int64_t> roundTrips;
    long long duplicates = 0;
    UdpArrival arrival;
    while (tap.next(arrival)) {
        ProbeReply reply;
        if (arrival.sourcePort != port || !readProbeReply(arrival.payload, arrival.length, reply)) continue;
        tap.sawTraffic();
        if (!seen.insert(reply.sequence).second) {
            ++duplicates;
            continue;
        }
        const int64_t held = timestampMicros(reply.reflectorSend) - timestampMicros(reply.reflectorReceive);
        roundTrips.push_back(arrival.arrivalNanos / 1000 - timestampMicros(reply.clientSend) -
                             std::max<int64_t>(held, 0));
    }
    double sum = 0;
    for (int64_t r : roundTrips) sum += static_cast<double>(r);
    printf("replies=%zu duplicates=%lld rtt_median_us=%.0f rtt_p99_us=%.0f rtt_max_us=%.0f rtt_mean_us=%.1f\n",
           roundTrips.size(), duplicates, quantile(roundTrips, 0.5), quantile(roundTrips, 0.99),
           roundTrips.empty() ? 0.0 : static_cast<double>(*std::max_element(roundTrips.begin(), roundTrips.end())),
           roundTrips.empty() ? 0.0 : sum / static_cast<double>(roundTrips.size()));
    return 0;
}
