// Which datagrams reaching the stream port a stream client counts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "agent/tests/stream_packet_filter.h"

namespace {

// Kept in network order, as sender() also stores its addresses, so that the two can compare equal.
const in_addr kRemoteAgent{htonl(0x0A000002)};

sockaddr_in sender(uint32_t address, uint16_t port) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    from.sin_port = htons(port);
    return from;
}

// The size must be at least the 28 header bytes, which overwrite the front of the fill. A 171-byte
// packet still has a good header, so only its size is wrong.
std::vector<uint8_t> streamPacket(uint32_t sequence, size_t size) {
    std::vector<uint8_t> packet(size, 'f');
    StreamPacketHeader header;
    header.sequence = sequence;
    writeStreamHeader(packet.data(), header);
    return packet;
}

// One filter sees every row in order, so a refused datagram that fixed port 6000 or 7000 would
// make the later rows from 5000 fail.
TEST(StreamPacketFilter, CountsTheRemoteAgentsStreamFromThePortOfItsFirstPacket) {
    // 172 bytes at 17,200 bytes a second: packet n is due n * 10 ms after the request.
    StreamPacketFilter filter(kRemoteAgent, 172, 17200);
    const std::vector<uint8_t> junk(172, 0);
    struct Datagram {
        std::vector<uint8_t> bytes;
        sockaddr_in from;
        // Measured from the request at 0: packet 200 is due at 2,000,000 but comes at 4000, while
        // packet 2, due at 20000, still counts at 15000.
        long long arrivalMicros;
        bool counted;
        const char* what;
    } datagrams[] = {
        {streamPacket(0, 172), sender(0x0A000002, 7000), -1000, false, "before the request"},
        {streamPacket(0, 172), sender(0x0A000003, 5000), 1000, false, "another address"},
        {junk, sender(0x0A000002, 6000), 2000, false, "no stream packet: fixes no port"},
        {streamPacket(1, 171), sender(0x0A000002, 6000), 3000, false, "another size"},
        {streamPacket(200, 172), sender(0x0A000002, 7000), 4000, false,
         "numbered far beyond what the new stream has sent: an earlier stream's tail"},
        {streamPacket(2, 172), sender(0x0A000002, 5000), 15000, true, "the first packet in time fixes the port"},
        {streamPacket(3, 172), sender(0x0A000002, 6000), 30000, false, "a second stream from the same agent"},
        {streamPacket(4, 172), sender(0x0A000002, 5000), 40000, true, "the stream goes on"},
    };
    // Called before the first row too, so that row is refused for its arrival time of -1000, not
    // for the order of calls.
    filter.requested(0);
    for (const Datagram& d : datagrams) {
        StreamPacketHeader header;
        EXPECT_EQ(filter.accept(d.bytes.data(), static_cast<int>(d.bytes.size()), d.from, d.arrivalMicros, header),
                  d.counted)
            << d.what;
        if (d.counted) {
            // Byte 11 is the low byte of the big-endian sequence word at offset 8, enough for
            // numbers below 256.
            EXPECT_EQ(header.sequence, static_cast<uint32_t>(d.bytes[11])) << d.what;
        }
    }
}

}  // namespace
