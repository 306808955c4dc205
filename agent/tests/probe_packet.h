#pragma once
// The UDP probe of the response-time test and what the reflector writes into
// it. A probe is 32-bit words in network byte order:
//   0: 2   1: 0   2: sequence number   3: 101 (the probe mode)   4: filler
//   5, 6: client send time (seconds since 1970, microseconds)
//   7, 8: reflector receive time   9, 10: reflector send time (0 as sent)
//   11, 12: 0; then filler up to the probe's length.
// Benchmark and test clients build and read probes with the same functions.
#include <netinet/in.h>
#include <stdint.h>

#include "netlib/timestamp.h"

constexpr int kProbeHeaderLength = 52;
constexpr int kLongestReflected = 2000;  // longer datagrams are never reflected
constexpr uint32_t kProbeFirstWord = 2;

// Writes the header words of a probe (word 4 and the filler stay as they are).
void writeProbeHeader(uint8_t* packet, uint32_t sequence, const Timestamp& sent);

// Whether the reflector answers a datagram: a probe's length and words,
// not reflected yet (words 7 to 10 zero), and not from the reflector's own port.
bool looksLikeProbe(const uint8_t* packet, int length, uint16_t sourcePort, uint16_t ownPort);

void stampReflectorReceive(uint8_t* packet, const Timestamp& now);
void stampReflectorSend(uint8_t* packet, const Timestamp& now);

// The four stamps of a reflected probe, as the words carry them.
struct ProbeReply {
    uint32_t sequence = 0;
    Timestamp clientSend;
    Timestamp reflectorReceive;
    Timestamp reflectorSend;
};
// false when the datagram is no reflected probe (too short or other words).
bool readProbeReply(const uint8_t* packet, int length, ProbeReply& reply);
