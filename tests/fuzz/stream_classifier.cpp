// The stream client's choice of datagrams: it counts a stream packet of the
// agreed size from the remote agent's address, from the port of the first one
// that the new stream could have sent by its arrival, and nothing else; it
// reads no byte past a datagram.
//
// Input: the agreed packet size (two bytes, network order, taken into
// 28..2000), the flow rate (two bytes, kilobytes a second, 1..65536), then
// datagrams, each a sender byte (bit 0: the remote agent's address, bits 1-2:
// one of four ports), a length (two bytes), the arrival in milliseconds after
// the stream was asked for (two bytes) and the bytes.
#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "agent/tests/stream_packet_filter.h"
#include "fuzz_check.h"

namespace {

const in_addr kRemoteAgent{htonl(0x0A000002)};
const in_addr kStranger{htonl(0x0A000003)};

uint32_t wordAt(const std::vector<uint8_t>& packet, int index) {
    return uint32_t(packet[4 * index]) << 24 | uint32_t(packet[4 * index + 1]) << 16 |
           uint32_t(packet[4 * index + 2]) << 8 | packet[4 * index + 3];
}

bool isStreamPacket(const std::vector<uint8_t>& packet, int packetSize) {
    return static_cast<int>(packet.size()) == packetSize && wordAt(packet, 0) == 2 && wordAt(packet, 3) == 102;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int packetSize = 28 + (data[0] << 8 | data[1]) % (2000 - 28 + 1);
    const int flowRate = 1024 * (1 + (data[2] << 8 | data[3]));
    StreamPacketFilter filter(kRemoteAgent, packetSize, flowRate);
    filter.requested(0);
    uint16_t streamPort = 0;  // the model's: fixed by the first packet counted
    for (size_t at = 4; at + 5 <= size;) {
        const uint8_t sender = data[at];
        const size_t length = std::min<size_t>(data[at + 1] << 8 | data[at + 2], size - at - 5);
        const long long arrivalMicros = 1000LL * (data[at + 3] << 8 | data[at + 4]);
        at += 5;
        // A buffer of the datagram's own size, so that a read past it is caught.
        const std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;

        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr = sender & 1 ? kRemoteAgent : kStranger;
        from.sin_port = htons(static_cast<uint16_t>(5000 + (sender >> 1 & 3)));
        StreamPacketHeader header;
        const bool counted = filter.accept(packet.data(), static_cast<int>(packet.size()), from, arrivalMicros, header);

        const bool ours = (sender & 1) && isStreamPacket(packet, packetSize);
        // Sent by the time it arrived, by a sender at most twice as fast as asked.
        const bool inTime = ours && streamPacketOffsetMicros(wordAt(packet, 2), packetSize, flowRate) / 2 <= arrivalMicros;
        if (inTime && streamPort == 0) streamPort = from.sin_port;
        FUZZ_CHECK(counted == (ours && from.sin_port == streamPort));
        if (!counted) continue;
        FUZZ_CHECK(header.sequence == wordAt(packet, 2));
        FUZZ_CHECK(static_cast<uint32_t>(header.sent.seconds) == wordAt(packet, 4));
        FUZZ_CHECK(static_cast<uint32_t>(header.sent.microseconds) == wordAt(packet, 5));
        FUZZ_CHECK(header.previousSendMicros == wordAt(packet, 6));
    }
    return 0;
}
