// The stream benchmark's independent count: watches one interface with a
// packet socket and measures the stream packets that arrive for one UDP port,
// by the kernel's arrival times, without the agent's help. Prints one line:
//   packets first_seq last_seq missing late duplicates first_to_last_s rate_pps
//   jitter_us (the running 1/16 filter's final value, as a receiver computes it)
//   jitter_avg_us (its average over the run)
// It ends when the stream has been silent for a second after it began, or
// at the given limit.
//
// Usage: stream_tap <interface> <UDP destination port> <seconds at most>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "agent/tests/stream_packet.h"

namespace {

constexpr int kBufferBytes = 16 << 20;
constexpr int64_t kSilenceNanos = 1000000000;

int64_t monotonicNanos() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

int64_t micros(const Timestamp& t) { return static_cast<int64_t>(t.seconds) * 1000000 + t.microseconds; }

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
        const double transit = static_cast<double>(arrivalNanos) / 1000 - static_cast<double>(micros(sent));
        if (packets > 1 && sequence == highest + 1) {
            jitter += (std::fabs(transit - previousTransit) - jitter) / 16;
            jitterSum += jitter;
            ++jitterCount;
        }
        previousTransit = transit;
        highest = sequence;
    }

    void print() const {
        const double seconds = static_cast<double>(lastNanos - firstNanos) / 1e9;
        const long long expected = packets ? static_cast<long long>(highest) - *seen.begin() + 1 : 0;
        printf("packets=%lld first_seq=%u last_seq=%u missing=%lld late=%lld duplicates=%lld first_to_last_s=%.6f "
               "rate_pps=%.3f jitter_us=%.1f jitter_avg_us=%.1f\n",
               packets, packets ? *seen.begin() : 0, highest, expected - packets, late, duplicates, seconds,
               seconds > 0 ? static_cast<double>(packets - 1) / seconds : 0.0, jitter,
               jitterCount ? jitterSum / jitterCount : 0.0);
    }

    bool started() const { return packets > 0; }

private:
    std::set<uint32_t> seen;
    long long packets = 0, late = 0, duplicates = 0;
    uint32_t highest = 0;
    int64_t firstNanos = 0, lastNanos = 0;
    double previousTransit = 0, jitter = 0, jitterSum = 0;
    long long jitterCount = 0;
};

// The stream packet a captured IPv4 datagram carries for the port, if any.
bool streamPacketIn(const uint8_t* ip, ssize_t length, uint16_t port, StreamPacketHeader& header) {
    if (length < static_cast<ssize_t>(sizeof(iphdr))) return false;
    const auto* head = reinterpret_cast<const iphdr*>(ip);
    const ssize_t headLength = head->ihl * 4;
    if (head->version != 4 || head->protocol != IPPROTO_UDP || length < headLength + 8) return false;
    const auto* udp = reinterpret_cast<const udphdr*>(ip + headLength);
    if (ntohs(udp->dest) != port) return false;
    const int payload = static_cast<int>(std::min<ssize_t>(ntohs(udp->len), length - headLength) - 8);
    return readStreamHeader(ip + headLength + 8, payload, payload, header);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: stream_tap <interface> <UDP destination port> <seconds at most>\n");
        return 2;
    }
    const unsigned interface = if_nametoindex(argv[1]);
    const long port = strtol(argv[2], nullptr, 10);
    const double limit = strtod(argv[3], nullptr);
    if (interface == 0 || port < 1 || port > 65535 || limit <= 0) {
        fprintf(stderr, "stream_tap: bad interface, port or limit\n");
        return 2;
    }
    const int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(interface);
    const int on = 1;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        perror("stream_tap: packet socket");
        return 1;
    }
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &kBufferBytes, sizeof kBufferBytes);
    // Ready: the caller may start the stream now.
    fprintf(stderr, "stream_tap: listening\n");

    StreamFigures figures;
    uint8_t packet[65536];
    char control[256];
    const int64_t end = monotonicNanos() + static_cast<int64_t>(limit * 1e9);
    int64_t lastArrival = 0;
    pollfd wait{s, POLLIN, 0};
    for (int64_t now = monotonicNanos(); now < end; now = monotonicNanos()) {
        if (figures.started() && now - lastArrival > kSilenceNanos) break;
        if (poll(&wait, 1, 50) != 1) continue;
        sockaddr_ll from{};
        iovec data{packet, sizeof packet};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(s, &message, 0);
        // A loopback packet is seen leaving and arriving: the arrival counts.
        if (length <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
        StreamPacketHeader header;
        if (!streamPacketIn(packet, length, static_cast<uint16_t>(port), header)) continue;
        int64_t arrival = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                arrival = stamp.tv_sec * 1000000000LL + stamp.tv_nsec;
            }
        }
        if (arrival == 0) continue;
        figures.add(header.sequence, header.sent, arrival);
        lastArrival = monotonicNanos();
    }
    close(s);
    figures.print();
    return 0;
}
