#pragma once
// A relay of the test's own between an agent's response test and another
// agent's reflector. It answers status requests on the control port by
// asking the real agent, so the agent under test takes the relay for its
// remote computer, and it holds every datagram a fixed time in each direction
// before passing it on, counting what it passes. It may also drop, duplicate
// and reorder datagrams, counting what it did and which probes it answered:
// the truth the agent's figures are held against.
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "support/net_namespace.h"

// What the relay does to each datagram besides holding it, each way, each
// with its own chance: drop it, pass it twice, or hold it longer (so that
// later ones overtake it). The draws follow a fixed seed.
struct Mangling {
    double drop = 0, duplicate = 0, reorder = 0;
    std::chrono::microseconds reorderHold{0};
    unsigned seed = 17;
};

// What passed, both ways, as the relay counted it.
struct RelayCounts {
    long long probesIn = 0;        // from the prober
    long long repliesPassed = 0;   // back to the prober, copies included
    long long probesAnswered = 0;  // probes (by sequence number) with at least one reply passed back
    long long dropped = 0, duplicated = 0, reordered = 0;  // both ways
};

class DelayRelay {
public:
    // Listens on frontAddress inside front, on the control port (base) and the
    // reflector port (base + 3); passes on to the agent on the same ports of
    // 127.0.0.1 inside back.
    DelayRelay(const NetNamespace& front, const std::string& frontAddress, const NetNamespace& back, int base,
               std::chrono::microseconds delay, const Mangling& mangling = {});
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool listening() const { return listening_; }
    long long statusRequests() const { return statusRequests_; }
    long long probesPassed() const { return probesPassed_; }    // toward the reflector
    long long repliesPassed() const { return repliesPassed_; }  // back to the prober
    RelayCounts counts();
    // How long a datagram passed was held on average, from the kernel's
    // arrival to its send: the delay asked, and more where a busy machine
    // kept the relay from its time.
    double meanHoldMs() const { return passes_ ? heldNs_ / 1e6 / passes_ : 0; }

private:
    void relayStatus();
    void relayDatagrams();
    // How many copies of a datagram to pass (0, 1 or 2) and whether to hold it longer.
    int copiesOf(bool& holdLonger);
    void countReplyPassed(const char* datagram, size_t length);

    const NetNamespace& back;
    const int base;
    const long long delayNs;
    const Mangling mangling;
    std::mt19937 draws;
    int controlListener = -1, front = -1, reflector = -1;
    bool listening_ = false;
    std::atomic<bool> stopping{false};
    std::atomic<long long> statusRequests_{0}, probesPassed_{0}, repliesPassed_{0}, heldNs_{0}, passes_{0};
    std::mutex countsMutex;
    RelayCounts counts_;
    std::set<uint32_t> answered;
    std::thread statusThread, datagramThread;
};
