/*
 * Builds, recognises and reads the probes that a test client sends and the reflector returns. The
 * client fills the header with writeProbeHeader; the reflector tests a datagram with
 * looksLikeProbe, then stamps its receive and send times into the same buffer; readProbeReply
 * turns the returned words back into numbers. The functions share no state, and writeProbeHeader
 * needs a buffer of at least kProbeHeaderLength bytes.
 */
#include "agent/tests/probe_packet.h"

#include "agent/tests/test_modes.h"
#include "agent/tests/wire_words.h"

namespace {

enum ProbeWord {
    kFirstWord = 0,
    kZeroWord = 1,
    kSequenceWord = 2,
    kModeWord = 3,
    kClientSendSeconds = 5,
    kClientSendMicros = 6,
    kReflectorReceiveSeconds = 7,
    kReflectorReceiveMicros = 8,
    kReflectorSendSeconds = 9,
    kReflectorSendMicros = 10,
    kLastHeaderWord = 12,
};

void putStamp(uint8_t* packet, int secondsWord, const Timestamp& stamp) {
    putWord(packet, secondsWord, static_cast<uint32_t>(stamp.seconds));
    putWord(packet, secondsWord + 1, static_cast<uint32_t>(stamp.microseconds));
}

Timestamp getStamp(const uint8_t* packet, int secondsWord) {
    Timestamp stamp;
    stamp.seconds = static_cast<int>(getWord(packet, secondsWord));
    stamp.microseconds = static_cast<int>(getWord(packet, secondsWord + 1));
    return stamp;
}

// The length is tested first, so no word is read past the end of a short datagram: word 12 ends at
// byte 13 * 4 = 52, the least length accepted.
bool hasProbeWords(const uint8_t* packet, int length) {
    return length >= kProbeHeaderLength && getWord(packet, kFirstWord) == kProbeFirstWord &&
           getWord(packet, kModeWord) == static_cast<uint32_t>(UdpProbeMode);
}

}  // namespace

void writeProbeHeader(uint8_t* packet, uint32_t sequence, const Timestamp& sent) {
    putWord(packet, kFirstWord, kProbeFirstWord);
    putWord(packet, kZeroWord, 0);
    putWord(packet, kSequenceWord, sequence);
    putWord(packet, kModeWord, static_cast<uint32_t>(UdpProbeMode));
    putStamp(packet, kClientSendSeconds, sent);
    // Clears words 7 to 12, so a buffer that still holds an earlier reply's stamps can pass
    // looksLikeProbe again.
    for (int word = kReflectorReceiveSeconds; word <= kLastHeaderWord; ++word) putWord(packet, word, 0);
}

bool looksLikeProbe(const uint8_t* packet, int length, uint16_t sourcePort, uint16_t ownPort) {
    if (length > kLongestReflected || !hasProbeWords(packet, length) || sourcePort == ownPort) return false;
    // A set stamp marks a probe that was already reflected; answering it could send one packet
    // back and forth between two reflectors.
    for (int word = kReflectorReceiveSeconds; word <= kReflectorSendMicros; ++word) {
        if (getWord(packet, word) != 0) return false;
    }
    return true;
}

void stampReflectorReceive(uint8_t* packet, const Timestamp& now) { putStamp(packet, kReflectorReceiveSeconds, now); }
void stampReflectorSend(uint8_t* packet, const Timestamp& now) { putStamp(packet, kReflectorSendSeconds, now); }

// A refused datagram leaves reply untouched.
bool readProbeReply(const uint8_t* packet, int length, ProbeReply& reply) {
    if (!hasProbeWords(packet, length)) return false;
    reply.sequence = getWord(packet, kSequenceWord);
    reply.clientSend = getStamp(packet, kClientSendSeconds);
    reply.reflectorReceive = getStamp(packet, kReflectorReceiveSeconds);
    reply.reflectorSend = getStamp(packet, kReflectorSendSeconds);
    return true;
}
