#include "agent/tests/stream_packet.h"

#include "agent/tests/wire_words.h"
#include "platform/threads.h"

StreamClock::StreamClock() : startMonotonic(0) {
    // The wall clock read between two monotonic readings, the closest pair of
    // a few tries: a thread held up between two lone reads would put every
    // stamp of the stream off by that delay.
    constexpr int kTries = 5;
    constexpr long long kCloseMicros = 20;
    long long closest = -1;
    for (int i = 0; i < kTries && (closest < 0 || closest > kCloseMicros); ++i) {
        const long long before = monotonicMicros();
        Timestamp wall;
        currentTimestamp(wall);
        const long long span = monotonicMicros() - before;
        if (closest >= 0 && span >= closest) continue;
        closest = span;
        startMonotonic = before + span / 2;
        startWall = wall;
    }
}

Timestamp StreamClock::at(long long monotonic) const {
    return timestampFromMicros(timestampMicros(startWall) + (monotonic - startMonotonic));
}

Timestamp StreamClock::now() const { return at(monotonicMicros()); }

void writeStreamHeader(uint8_t* packet, const StreamPacketHeader& header) {
    putWord(packet, 0, StreamPacketKind);
    putWord(packet, 1, 0);
    putWord(packet, 2, header.sequence);
    putWord(packet, 3, static_cast<uint32_t>(UdpStreamMode));
    putWord(packet, 4, static_cast<uint32_t>(header.sent.seconds));
    putWord(packet, 5, static_cast<uint32_t>(header.sent.microseconds));
    putWord(packet, 6, header.previousSendMicros);
}

bool readStreamHeader(const uint8_t* packet, int length, int expectedLength, StreamPacketHeader& header) {
    if (length != expectedLength || length < StreamHeaderBytes) return false;
    if (getWord(packet, 0) != StreamPacketKind || getWord(packet, 3) != static_cast<uint32_t>(UdpStreamMode)) return false;
    header.sequence = getWord(packet, 2);
    header.sent.seconds = static_cast<int>(getWord(packet, 4));
    header.sent.microseconds = static_cast<int>(getWord(packet, 5));
    header.previousSendMicros = getWord(packet, 6);
    return true;
}

long long streamPacketOffsetMicros(long long n, int packetSize, int flowRate) {
    // 64-bit: a minute of the fastest stream is below 2^50 here.
    return n * packetSize * 1000000LL / flowRate;
}
