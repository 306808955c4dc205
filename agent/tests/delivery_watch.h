#pragma once
// What the receiver of a TCP stream has acknowledged, read from the system
// now and then: how many bytes, when that count last grew and how fast it
// has grown lately. Bytes the sender wrote may still wait in its buffers or
// on the link; these it can count as delivered.
#include <stdint.h>

#include <deque>

#include "platform/sockets.h"

class DeliveryWatch {
public:
    DeliveryWatch(SOCKET s, int64_t startUs) : sock(s), startUs(startUs), lastGrowth(startUs) {}

    // Reads the system's figures; false when it gives none.
    bool sample(int64_t nowUs);
    // A sample when the last one is a period old: cheap enough after every send.
    void sampleNowAndThen(int64_t nowUs) {
        if (nowUs >= nextSampleUs) sample(nowUs);
    }
    // True once a sample has given figures.
    bool known() const { return !samples.empty(); }

    // The bytes acknowledged, at most those sent.
    int64_t acked(int64_t sentBytes) const;
    // When the count last grew: the start while it never has.
    int64_t lastGrowthUs() const { return lastGrowth; }
    // When the receiver should have acknowledged all sentBytes and closed,
    // at the rate it acknowledged lately; a few seconds after its last
    // acknowledgement when it acknowledged nothing lately; INT64_MAX when the
    // system gives no figures.
    int64_t confirmationDueUs(int64_t sentBytes) const;

private:
    struct Sample {
        int64_t atUs;
        int64_t acked;
    };
    // Bytes a second over about the last rate window; 0 when none grew.
    double recentRate() const;

    const SOCKET sock;
    const int64_t startUs;
    int64_t lastGrowth;
    int64_t retransmitTimeoutUs = 0;
    int64_t nextSampleUs = 0;
    std::deque<Sample> samples;  // oldest first, about one rate window long
};
