#include "agent/tests/stream_packet_filter.h"

bool StreamPacketFilter::accept(const uint8_t* packet, int length, const sockaddr_in& from, long long arrivalMicros,
                                StreamPacketHeader& header) {
    // Only a stream packet fixes the port: other datagrams from the remote
    // agent's address cannot take the stream's place.
    if (from.sin_addr.s_addr != source.s_addr || !readStreamHeader(packet, length, packetSize, header)) return false;
    if (sourcePort == 0) {
        // The sender starts when the request reaches it and sends packet n at
        // its due time after that; a sender that cuts its interval to whole
        // milliseconds runs up to twice as fast, never faster.
        const long long asked = requestedAt;
        if (asked < 0 || flowRate <= 0 ||
            streamPacketOffsetMicros(header.sequence, packetSize, flowRate) / 2 > arrivalMicros - asked) {
            return false;
        }
        sourcePort = from.sin_port;
    }
    return from.sin_port == sourcePort;
}
