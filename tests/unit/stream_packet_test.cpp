// The stream packet's words and the pace of a stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/tests/stream_packet.h"

namespace {

uint32_t wordAt(const std::vector<uint8_t>& packet, size_t index) {
    uint32_t wire;
    memcpy(&wire, packet.data() + 4 * index, 4);
    return ntohl(wire);
}

TEST(StreamPacket, HeaderWordsAreInNetworkOrderAtTheirOffsets) {
    // One byte in front: the words need no alignment.
    std::vector<uint8_t> buffer(1 + 172, 0xEE);
    StreamPacketHeader header;
    header.sequence = 0x01020304;
    header.sent.seconds = 1700000000;
    header.sent.microseconds = 999999;
    header.previousSendMicros = 4321;
    writeStreamHeader(buffer.data() + 1, header);
    std::vector<uint8_t> packet(buffer.begin() + 1, buffer.end());
    const uint32_t expected[] = {2, 0, 0x01020304, 102, 1700000000, 999999, 4321};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(wordAt(packet, i), expected[i]) << "word " << i;
    EXPECT_EQ(packet[8], 0x01);
    EXPECT_EQ(packet[28], 0xEE) << "the fill is left alone";

    StreamPacketHeader read;
    ASSERT_TRUE(readStreamHeader(buffer.data() + 1, 172, 172, read));
    EXPECT_EQ(read.sequence, header.sequence);
    EXPECT_EQ(read.sent.seconds, header.sent.seconds);
    EXPECT_EQ(read.sent.microseconds, header.sent.microseconds);
    EXPECT_EQ(read.previousSendMicros, header.previousSendMicros);
}

TEST(StreamPacket, OnlyAStreamPacketOfTheAgreedSizeIsRead) {
    std::vector<uint8_t> packet(200, 0);
    writeStreamHeader(packet.data(), StreamPacketHeader{});
    StreamPacketHeader header;
    EXPECT_TRUE(readStreamHeader(packet.data(), 200, 200, header));
    EXPECT_FALSE(readStreamHeader(packet.data(), 199, 200, header));
    EXPECT_FALSE(readStreamHeader(packet.data(), 201, 200, header));
    EXPECT_FALSE(readStreamHeader(packet.data(), 20, 20, header)) << "shorter than the header";
    for (size_t byte : {3u, 15u}) {
        std::vector<uint8_t> wrong = packet;
        wrong[byte] ^= 1;  // the kind word, then the mode word
        EXPECT_FALSE(readStreamHeader(wrong.data(), 200, 200, header)) << byte;
    }
}

TEST(StreamPacket, PacketsAreDueAtTheExactShareOfTheRate) {
    struct Case {
        int packetSize, flowRate;
        long long n, offset;
    } cases[] = {
        {172, 8600, 1, 20000},           // VoIP: 20 ms
        {1000, 250000, 1, 4000},         // video: 4 ms
        {1000, 1250000, 1, 800},         // 0.8 ms, not a whole millisecond
        {100, 1250000, 12500, 1000000},  // 10 Mbit/s of 100-byte packets: 80 us each
        {100, 1200000, 12000, 1000000},  // 83.33 us each: no rounding builds up
        {100, 1200000, 1, 83},
        {1500, 1, 1, 1500000000},        // the slowest stream the form allows
        {1500, 1250000, 50000, 60000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(streamPacketOffsetMicros(c.n, c.packetSize, c.flowRate), c.offset)
            << c.packetSize << " bytes at " << c.flowRate << " B/s, packet " << c.n;
    }
}

}  // namespace
