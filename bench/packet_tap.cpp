/*
 * Captures IPv4 packets on one interface and hands their UDP payloads to the caller one at a time,
 * each with the kernel's receive stamp. The constructor opens the socket and fixes the end time;
 * next then polls, filters and parses until a datagram qualifies. The caller must report its own
 * traffic through sawTraffic, because the silence rule starts only with the first such report.
 */
#include "packet_tap.h"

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

namespace {

constexpr int kBufferBytes = 16 << 20;
constexpr int64_t kSilenceNanos = 1000000000;

int64_t monotonicNanos() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

bool readTapArguments(int argc, char** argv, const char* tool, const char* portName, TapArguments& arguments) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <interface> <%s> <seconds at most>\n", tool, portName);
        return false;
    }
    arguments.interfaceName = argv[1];
    // Text that is not a number gives 0, which the range check below refuses. The seconds are not
    // checked here: the PacketTap constructor refuses 0 or less.
    arguments.port = strtol(argv[2], nullptr, 10);
    arguments.seconds = strtod(argv[3], nullptr);
    if (arguments.port < 1 || arguments.port > 65535) {
        fprintf(stderr, "%s: bad port\n", tool);
        return false;
    }
    return true;
}

PacketTap::PacketTap(const char* interface, double limitSeconds) {
    const unsigned index = if_nametoindex(interface);
    if (index == 0 || limitSeconds <= 0) {
        fprintf(stderr, "packet tap: no interface %s, or no time to watch it\n", interface);
        return;
    }
    // SOCK_DGRAM makes the kernel strip the link-layer header, so each packet read starts at its
    // IP header.
    s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(index);
    const int on = 1;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        perror("packet tap: packet socket");
        if (s >= 0) close(s);
        s = -1;
        return;
    }
    // The result is ignored: forcing the size needs a privilege, and without it the tap runs with
    // the default buffer.
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &kBufferBytes, sizeof kBufferBytes);
    endNanos = monotonicNanos() + static_cast<int64_t>(limitSeconds * 1e9);
}

PacketTap::~PacketTap() {
    if (s >= 0) close(s);
}

void PacketTap::sawTraffic() { lastTrafficNanos = monotonicNanos(); }

bool PacketTap::next(UdpArrival& arrival) {
    pollfd wait{s, POLLIN, 0};
    // The limits use the monotonic clock, the arrival stamps the wall clock, so the two must not
    // be compared. The 50 ms poll lets both limits be checked while nothing arrives.
    for (int64_t now = monotonicNanos(); s >= 0 && now < endNanos; now = monotonicNanos()) {
        if (lastTrafficNanos != 0 && now - lastTrafficNanos > kSilenceNanos) return false;
        if (poll(&wait, 1, 50) != 1) continue;
        sockaddr_ll from{};
        iovec data{packet, sizeof packet};
        alignas(cmsghdr) char control[256];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(s, &message, 0);
        // A loopback packet is seen leaving and arriving: the arrival counts.
        if (length < static_cast<ssize_t>(sizeof(iphdr)) || from.sll_pkttype == PACKET_OUTGOING) continue;
        const auto* ip = reinterpret_cast<const iphdr*>(packet);
        // The header length counts 4-byte words: 5 means 20 bytes, more when there are IP options.
        const ssize_t headLength = ip->ihl * 4;
        if (ip->version != 4 || ip->protocol != IPPROTO_UDP || length < headLength + 8) continue;
        const auto* udp = reinterpret_cast<const udphdr*>(packet + headLength);
        // The smaller length wins, since short Ethernet frames are padded: a UDP length of 18 with
        // 26 bytes captured gives a payload of 10, not 18.
        const int payloadLength = static_cast<int>(std::min<ssize_t>(ntohs(udp->len), length - headLength) - 8);
        if (payloadLength < 0) continue;
        // Zero stands for "no stamp found"; such a packet is skipped below.
        arrival.arrivalNanos = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec stamp;
            memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            arrival.arrivalNanos = stamp.tv_sec * 1000000000LL + stamp.tv_nsec;
        }
        if (arrival.arrivalNanos == 0) continue;
        arrival.sourcePort = ntohs(udp->source);
        arrival.destinationPort = ntohs(udp->dest);
        // Points into the tap's own buffer, so it holds only until the next call.
        arrival.payload = packet + headLength + 8;
        arrival.length = payloadLength;
        return true;
    }
    return false;
}
