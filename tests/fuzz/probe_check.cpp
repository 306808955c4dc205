// The reflector's check of what arrives: it answers exactly the probes not
// yet reflected, from another port than its own, reads no byte past the
// datagram, and what it stamps reads back as a reply it never answers again.
//
// Input: the sender's port and the reflector's port (two bytes each, network
// order), then the datagram.
#include <string.h>

#include <vector>

#include "agent/tests/probe_packet.h"
#include "fuzz_check.h"

namespace {

uint32_t wordAt(const std::vector<uint8_t>& packet, int index) {
    return uint32_t(packet[4 * index]) << 24 | uint32_t(packet[4 * index + 1]) << 16 |
           uint32_t(packet[4 * index + 2]) << 8 | packet[4 * index + 3];
}

bool hasProbeWords(const std::vector<uint8_t>& packet) {
    return packet.size() >= 52 && wordAt(packet, 0) == 2 && wordAt(packet, 3) == 101;
}

bool isUnreflectedProbe(const std::vector<uint8_t>& packet) {
    if (!hasProbeWords(packet) || packet.size() > 2000) return false;
    for (int word = 7; word <= 10; ++word) {
        if (wordAt(packet, word) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint16_t senderPort = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t ownPort = static_cast<uint16_t>(data[2] << 8 | data[3]);
    // A buffer of the datagram's own size, so that a read past it is caught.
    std::vector<uint8_t> packet(data + 4, data + size);
    const int length = static_cast<int>(packet.size());

    const bool answered = looksLikeProbe(packet.data(), length, senderPort, ownPort);
    FUZZ_CHECK(answered == (isUnreflectedProbe(packet) && senderPort != ownPort));
    if (!answered) {
        ProbeReply reply;
        FUZZ_CHECK(readProbeReply(packet.data(), length, reply) == hasProbeWords(packet));
        return 0;
    }

    const std::vector<uint8_t> received = packet;
    Timestamp receivedAt{1700000000, 1};
    Timestamp sentAt{1700000000, 2};
    stampReflectorReceive(packet.data(), receivedAt);
    stampReflectorSend(packet.data(), sentAt);
    FUZZ_CHECK(memcmp(packet.data(), received.data(), 28) == 0);
    FUZZ_CHECK(memcmp(packet.data() + 44, received.data() + 44, packet.size() - 44) == 0);

    ProbeReply reply;
    FUZZ_CHECK(readProbeReply(packet.data(), length, reply));
    FUZZ_CHECK(reply.sequence == wordAt(received, 2));
    FUZZ_CHECK(static_cast<uint32_t>(reply.clientSend.seconds) == wordAt(received, 5));
    FUZZ_CHECK(static_cast<uint32_t>(reply.clientSend.microseconds) == wordAt(received, 6));
    FUZZ_CHECK(reply.reflectorReceive.seconds == receivedAt.seconds &&
               reply.reflectorReceive.microseconds == receivedAt.microseconds);
    FUZZ_CHECK(reply.reflectorSend.seconds == sentAt.seconds && reply.reflectorSend.microseconds == sentAt.microseconds);
    FUZZ_CHECK(!looksLikeProbe(packet.data(), length, senderPort, ownPort));
    return 0;
}
