/*
 * Records the stream packets that arrive on one device of a network namespace. The constructor
 * binds a packet socket there and, if that works, starts a thread that filters what it receives
 * and appends matches to a list under a mutex; arrivals() copies that list at any time. Without a
 * working socket capturing() is false and the list stays empty.
 */
#include "support/stream_capture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "shared/stamped_receive.h"

namespace {

const uint32_t kStreamKind = 102;  // word 3 of every stream packet

uint32_t wordAt(const unsigned char* p) {
    uint32_t word;
    memcpy(&word, p, 4);
    return ntohl(word);
}

// Left in network order, unlike wordAt().
uint16_t halfAt(const unsigned char* p) {
    uint16_t half;
    memcpy(&half, p, 2);
    return half;
}

}  // namespace

StreamCapture::StreamCapture(const NetNamespace& ns, const std::string& device, const std::string& fromAddress,
                             int toPort)
    : port(htons(static_cast<uint16_t>(toPort))) {
    inet_pton(AF_INET, fromAddress.c_str(), &from);
    s = ns.socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    const int room = 4 << 20;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = ns.interfaceIndex(device);
    capturing_ = s >= 0 && at.sll_ifindex > 0 && bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 enableArrivalTimes(s);
    // FORCE may exceed the system's buffer limit but needs privilege; capture also works with the
    // default size.
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    if (capturing_) reader = std::thread([this] { read(); });
}

StreamCapture::~StreamCapture() {
    // The thread must have ended before its socket is closed.
    stopping = true;
    if (reader.joinable()) reader.join();
    if (s >= 0) close(s);
}

std::vector<StreamCapture::Arrival> StreamCapture::arrivals() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

void StreamCapture::read() {
    while (!stopping) {
        pollfd p{s, POLLIN, 0};
        // The 20 ms limit lets the thread notice stopping on a quiet link.
        if (poll(&p, 1, 20) != 1) continue;
        unsigned char packet[2048];
        sockaddr_ll link{};
        long long atNs = 0;
        const ssize_t n = receiveStamped(s, packet, sizeof packet, &link, sizeof link, atNs);
        // A packet socket also sees what the host itself sends. 20 bytes is the shortest IPv4
        // header.
        if (n < 20 || link.sll_pkttype == PACKET_OUTGOING) continue;
        // IPv4, UDP, from the sender, to the port, carrying a stream packet header.
        const size_t ipLength = (packet[0] & 0x0F) * 4u;
        if (packet[0] >> 4 != 4 || packet[9] != IPPROTO_UDP || memcmp(packet + 12, &from, 4) != 0) continue;
        const unsigned char* udp = packet + ipLength;
        const unsigned char* payload = udp + 8;
        // 8 bytes of UDP header and 16 of payload, enough for words 0 to 3.
        if (static_cast<size_t>(n) < ipLength + 8 + 16 || halfAt(udp + 2) != port) continue;
        if (wordAt(payload + 12) != kStreamKind) continue;
        const Arrival arrival{wordAt(payload + 8), atNs / 1000, ntohs(halfAt(udp))};
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(arrival);
    }
}
