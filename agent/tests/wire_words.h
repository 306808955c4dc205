#pragma once
// Test packets are sequences of 32-bit words in network byte order. Packets
// are byte buffers with no alignment, so words are copied, never cast.
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

inline void putWord(uint8_t* packet, int index, uint32_t value) {
    uint32_t wire = htonl(value);
    memcpy(packet + 4 * index, &wire, sizeof wire);
}

inline uint32_t getWord(const uint8_t* packet, int index) {
    uint32_t wire;
    memcpy(&wire, packet + 4 * index, sizeof wire);
    return ntohl(wire);
}
