// The response-time probe: what the reflector answers, and the words a reply carries.
#include "agent/tests/probe_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/tests/wire_words.h"

namespace {

constexpr uint16_t kOwnPort = 4047;

// The packet is filled with 'f' before the header goes over its front, so a test can tell written
// bytes from filler. A length below kProbeHeaderLength gets filler only, which keeps
// writeProbeHeader inside the buffer.
std::vector<uint8_t> probe(int length) {
    std::vector<uint8_t> packet(static_cast<size_t>(length), 'f');
    Timestamp sent;
    sent.seconds = 1700000000;
    sent.microseconds = 123456;
    if (length >= kProbeHeaderLength) writeProbeHeader(packet.data(), 7, sent);
    return packet;
}

TEST(ProbePacket, TheReflectorAnswersOnlyWhatLooksLikeAProbe) {
    struct Case {
        const char* what;
        int length;
        int word;         // -1: none changed
        uint32_t value;
        uint16_t sourcePort;
        bool answered;
    } cases[] = {
        {"a probe of 100 bytes", 100, -1, 0, 5000, true},
        {"the shortest probe", 52, -1, 0, 5000, true},
        {"too short for the header", 51, -1, 0, 5000, false},
        {"the longest reflected", 2000, -1, 0, 5000, true},
        {"one byte longer", 2001, -1, 0, 5000, false},
        {"word 0 not 2", 100, 0, 3, 5000, false},
        {"word 3 not the probe mode", 100, 3, 102, 5000, false},
        {"already stamped: word 7", 100, 7, 1, 5000, false},
        {"already stamped: word 8", 100, 8, 1, 5000, false},
        {"already stamped: word 9", 100, 9, 1, 5000, false},
        {"already stamped: word 10", 100, 10, 1, 5000, false},
        {"words 1 and 11 are not looked at", 100, 11, 9, 5000, true},
        {"from the reflector's own port", 100, -1, 0, kOwnPort, false},
    };
    for (const Case& c : cases) {
        // The buffer is never shorter than 100 bytes, so the cases of 51 and 52 both have a whole
        // header in memory. Only the length handed to looksLikeProbe then decides: 51 is refused
        // and 52 accepted.
        std::vector<uint8_t> packet = probe(c.length < 100 ? 100 : c.length);
        if (c.word >= 0) putWord(packet.data(), c.word, c.value);
        EXPECT_EQ(looksLikeProbe(packet.data(), c.length, c.sourcePort, kOwnPort), c.answered) << c.what;
    }
}

TEST(ProbePacket, AReplyCarriesItsFourStampsAndTheRestUnchanged) {
    std::vector<uint8_t> packet = probe(100);
    const std::vector<uint8_t> sent = packet;
    Timestamp received{1700000001, 5}, left{1700000001, 25};
    stampReflectorReceive(packet.data(), received);
    stampReflectorSend(packet.data(), left);
    // Words are four bytes wide, so the two stamps fill words 7 to 10, bytes 28 to 43. Comparing
    // bytes 0 to 27 and 44 to 99 with the copy taken before stamping catches a stamp that strays
    // to either side.
    EXPECT_TRUE(std::equal(packet.begin(), packet.begin() + 28, sent.begin()));
    EXPECT_TRUE(std::equal(packet.begin() + 44, packet.end(), sent.begin() + 44));
    EXPECT_EQ(getWord(packet.data(), 4), getWord(sent.data(), 4)) << "word 4 keeps the filler";

    ProbeReply reply;
    ASSERT_TRUE(readProbeReply(packet.data(), 100, reply));
    EXPECT_EQ(reply.sequence, 7u);
    EXPECT_EQ(reply.clientSend.seconds, 1700000000);
    EXPECT_EQ(reply.clientSend.microseconds, 123456);
    EXPECT_EQ(reply.reflectorReceive.seconds, 1700000001);
    EXPECT_EQ(reply.reflectorReceive.microseconds, 5);
    EXPECT_EQ(reply.reflectorSend.microseconds, 25);
    // The buffer still holds a valid 100-byte reply; the stated length of 51, one under the
    // shortest probe, is enough for a refusal.
    EXPECT_FALSE(readProbeReply(packet.data(), 51, reply)) << "too short";
    putWord(packet.data(), 3, 100);
    EXPECT_FALSE(readProbeReply(packet.data(), 100, reply)) << "not a probe";
}

}  // namespace
