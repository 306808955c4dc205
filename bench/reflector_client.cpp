// The reflector benchmark's own client: sends probes to an agent's UDP
// reflector at a fixed rate (or as fast as the socket takes them), reads the
// reflected ones and prints one line of figures:
//   sent received lost loss_pct send_rate reply_rate (probes and replies per second of sending)
//   delay_median_us delay_p99_us delay_mean_us (the reflector's own: words 9/10 minus 7/8)
//   rtt_median_us rtt_p99_us rtt_mean_us   (send to reply, seen by this client)
//
// Usage: reflector_client <IPv4 address> <port> <probes per second | max> <seconds> [probe bytes]
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "agent/tests/probe_packet.h"
#include "shared/quantile.h"

namespace {

constexpr int kReceiveBufferBytes = 8 << 20;
constexpr int kLateReplyWaitMs = 1000;

struct Options {
    sockaddr_in reflector{};
    long rate = 0;  // 0: as fast as possible
    double seconds = 0;
    int probeBytes = 100;
};

[[noreturn]] void usage(const char* why) {
    fprintf(stderr, "reflector_client: %s\nusage: reflector_client <IPv4 address> <port> <rate|max> <seconds> [bytes]\n",
            why);
    exit(2);
}

Options parse(int argc, char** argv) {
    if (argc < 5 || argc > 6) usage("wrong number of arguments");
    Options options;
    options.reflector.sin_family = AF_INET;
    if (inet_pton(AF_INET, argv[1], &options.reflector.sin_addr) != 1) usage("not an IPv4 address");
    const long port = strtol(argv[2], nullptr, 10);
    if (port < 1 || port > 65535) usage("bad port");
    options.reflector.sin_port = htons(static_cast<uint16_t>(port));
    if (strcmp(argv[3], "max") != 0) {
        options.rate = strtol(argv[3], nullptr, 10);
        if (options.rate < 1) usage("bad rate");
    }
    options.seconds = strtod(argv[4], nullptr);
    if (options.seconds <= 0) usage("bad duration");
    if (argc == 6) options.probeBytes = atoi(argv[5]);
    if (options.probeBytes < kProbeHeaderLength || options.probeBytes > kLongestReflected) usage("bad probe size");
    return options;
}

int64_t monotonicNanos() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Microseconds between two wire stamps; the seconds words wrap modulo 2^32.
int64_t microsBetween(const Timestamp& from, const Timestamp& to) {
    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(to.seconds) - static_cast<uint32_t>(from.seconds));
    return static_cast<int64_t>(seconds) * 1000000 + (to.microseconds - from.microseconds);
}

struct Figures {
    std::vector<int64_t> delays;
    std::vector<int64_t> roundTrips;
    std::vector<bool> seen;
    std::atomic<long> received{0};
};

void receiveReplies(int s, const std::atomic<bool>& done, Figures& figures) {
    std::vector<uint8_t> packet(kLongestReflected + 1);
    pollfd wait{s, POLLIN, 0};
    while (!done.load()) {
        if (poll(&wait, 1, 20) != 1) continue;
        const ssize_t length = recv(s, packet.data(), packet.size(), 0);
        if (length <= 0) continue;
        Timestamp arrived;
        currentTimestamp(arrived);
        ProbeReply reply;
        if (!readProbeReply(packet.data(), static_cast<int>(length), reply)) continue;
        if (reply.sequence >= figures.seen.size() || figures.seen[reply.sequence]) continue;
        figures.seen[reply.sequence] = true;
        ++figures.received;
        figures.delays.push_back(microsBetween(reply.reflectorReceive, reply.reflectorSend));
        figures.roundTrips.push_back(microsBetween(reply.clientSend, arrived));
    }
}

double mean(const std::vector<int64_t>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (int64_t v : values) sum += static_cast<double>(v);
    return sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&options.reflector), sizeof options.reflector) != 0) {
        perror("reflector_client: socket");
        return 1;
    }
    // Replies of a flat-out run must not be lost in this client's own buffer.
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0) {
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    }

    // Room for every probe the run can send, so the receiver never reallocates.
    const double fastest = options.rate > 0 ? static_cast<double>(options.rate) : 2e6;
    const size_t most = static_cast<size_t>(fastest * options.seconds * 1.05) + 16;
    Figures figures;
    figures.seen.assign(most, false);
    figures.delays.reserve(most);
    figures.roundTrips.reserve(most);
    std::atomic<bool> done{false};
    std::thread receiver(receiveReplies, s, std::cref(done), std::ref(figures));

    std::vector<uint8_t> probe(static_cast<size_t>(options.probeBytes), 'x');
    const int64_t start = monotonicNanos();
    const int64_t end = start + static_cast<int64_t>(options.seconds * 1e9);
    uint32_t sent = 0;
    for (int64_t now = start; now < end && sent < most; now = monotonicNanos()) {
        if (options.rate > 0) {
            // Absolute schedule: a late wake-up is made up by the next probe.
            const int64_t due = start + static_cast<int64_t>(sent) * 1000000000LL / options.rate;
            if (due >= end) break;
            const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
        }
        Timestamp stamp;
        currentTimestamp(stamp);
        writeProbeHeader(probe.data(), sent, stamp);
        if (send(s, probe.data(), probe.size(), 0) < 0) {
            if (errno == ENOBUFS || errno == EAGAIN || errno == ECONNREFUSED) continue;
            perror("reflector_client: send");
            break;
        }
        ++sent;
    }
    const double sendSeconds = static_cast<double>(monotonicNanos() - start) / 1e9;
    const int64_t giveUp = monotonicNanos() + kLateReplyWaitMs * 1000000LL;
    while (monotonicNanos() < giveUp && figures.received.load() < static_cast<long>(sent)) usleep(1000);
    done = true;
    receiver.join();
    close(s);

    const long received = figures.received.load();
    const long lost = static_cast<long>(sent) - received;
    printf("sent=%u received=%ld lost=%ld loss_pct=%.3f send_rate=%.1f reply_rate=%.1f "
           "delay_median_us=%.0f delay_p99_us=%.0f delay_mean_us=%.1f "
           "rtt_median_us=%.0f rtt_p99_us=%.0f rtt_mean_us=%.1f\n",
           sent, received, lost, sent ? 100.0 * static_cast<double>(lost) / sent : 0.0,
           sent / sendSeconds, static_cast<double>(received) / sendSeconds, quantile(figures.delays, 0.5),
           quantile(figures.delays, 0.99), mean(figures.delays), quantile(figures.roundTrips, 0.5),
           quantile(figures.roundTrips, 0.99), mean(figures.roundTrips));
    return 0;
}
