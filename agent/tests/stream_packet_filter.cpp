#include "agent/tests/stream_packet_filter.h"

bool StreamPacketFilter::accept(const uint8_t* packet, int length, const sockaddr_in& from,
                                StreamPacketHeader& header) {
    // Only a stream packet fixes the port: other datagrams from the remote
    // agent's address cannot take the stream's place.
    if (from.sin_addr.s_addr != source.s_addr || !readStreamHeader(packet, length, packetSize, header)) return false;
    if (sourcePort == 0) sourcePort = from.sin_port;
    return from.sin_port == sourcePort;
}
