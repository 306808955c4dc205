#pragma once
// The datagram of a paced media stream and the pace itself.
//
// Words (32 bits, network order): 0 the kind (2), 1 zero, 2 the sequence
// number, 3 the mode (102), 4 and 5 the time the packet was stamped, on the
// sender's StreamClock (seconds since 1970, microseconds), 6 how long the send
// call of the previous packet took in microseconds (0 in the first). The fill
// text follows up to the size.
#include <stdint.h>

#include "agent/tests/test_modes.h"
#include "netlib/timestamp.h"

constexpr uint32_t StreamPacketKind = 2;
constexpr int StreamHeaderBytes = 28;
constexpr int MaxStreamPacketBytes = 2000;

struct StreamPacketHeader {
    uint32_t sequence = 0;
    Timestamp sent;
    uint32_t previousSendMicros = 0;
};

// Writes the seven header words into a packet of at least StreamHeaderBytes.
void writeStreamHeader(uint8_t* packet, const StreamPacketHeader& header);
// Reads the header of a datagram of length bytes; false unless it is a stream
// packet of exactly expectedLength bytes (kind and mode words included).
bool readStreamHeader(const uint8_t* packet, int length, int expectedLength, StreamPacketHeader& header);

// The times of one stream, at either end: the wall clock as it read when the
// stream began, carried on by the monotonic clock, so that a step of the wall
// clock meanwhile is no jitter and no gap in the stamps.
class StreamClock {
public:
    StreamClock();
    // The time at a reading of monotonicMicros.
    Timestamp at(long long monotonicMicros) const;
    Timestamp now() const;

private:
    long long startMonotonic;
    Timestamp startWall;
};

// When packet n of a stream is due, in microseconds after the first: the exact
// share of the rate, so that no rounding of a per-packet interval builds up.
long long streamPacketOffsetMicros(long long n, int packetSize, int flowRate);
