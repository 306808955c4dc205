#pragma once
// Which datagrams a stream client counts: stream packets of the agreed size
// from the remote agent's address, from the port its first one came from.
// Anything else reaching the port (a stray sender, a second stream) is not
// the stream's.
#include <netinet/in.h>
#include <stdint.h>

#include "agent/tests/stream_packet.h"

class StreamPacketFilter {
public:
    StreamPacketFilter(in_addr source, int packetSize) : source(source), packetSize(packetSize) {}

    // true, with the packet's header, when the datagram of length bytes from
    // that sender belongs to the stream.
    bool accept(const uint8_t* packet, int length, const sockaddr_in& from, StreamPacketHeader& header);

private:
    in_addr source;
    int packetSize;
    uint16_t sourcePort = 0;  // network byte order; 0 until the first packet
};
