#pragma once
// Which datagrams a stream client counts: stream packets of the agreed size
// from the remote agent's address, from the port of the first packet that the
// new stream could have sent by the time it arrived. Anything else reaching
// the port (a stray sender, the tail of an earlier stream still on its way,
// which comes from another port and carries numbers far beyond) is not the
// stream's.
#include <netinet/in.h>
#include <stdint.h>

#include <atomic>

#include "agent/tests/stream_packet.h"

class StreamPacketFilter {
public:
    StreamPacketFilter(in_addr source, int packetSize, int flowRate)
        : source(source), packetSize(packetSize), flowRate(flowRate) {}

    // The stream was asked for at this monotonic time (microseconds); no
    // packet is the stream's before.
    void requested(long long micros) { requestedAt = micros; }

    // true, with the packet's header, when the datagram of length bytes from
    // that sender, arrived at arrivalMicros (monotonic), belongs to the stream.
    bool accept(const uint8_t* packet, int length, const sockaddr_in& from, long long arrivalMicros,
                StreamPacketHeader& header);

private:
    in_addr source;
    int packetSize;
    int flowRate;  // bytes per second
    std::atomic<long long> requestedAt{-1};
    uint16_t sourcePort = 0;  // network byte order; 0 until the first packet
};
