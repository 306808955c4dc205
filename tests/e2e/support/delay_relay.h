#pragma once
// A relay of the test's own between an agent's response test and another
// agent's reflector. It answers status requests on the control port by
// asking the real agent, so the agent under test takes the relay for its
// remote computer, and it holds every datagram a fixed time in each direction
// before passing it on, counting what it passes.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/net_namespace.h"

class DelayRelay {
public:
    // Listens on frontAddress inside front, on the control port (base) and the
    // reflector port (base + 3); passes on to the agent on the same ports of
    // 127.0.0.1 inside back.
    DelayRelay(const NetNamespace& front, const std::string& frontAddress, const NetNamespace& back, int base,
               std::chrono::microseconds delay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool listening() const { return listening_; }
    long long statusRequests() const { return statusRequests_; }
    long long probesPassed() const { return probesPassed_; }    // toward the reflector
    long long repliesPassed() const { return repliesPassed_; }  // back to the prober

private:
    void relayStatus();
    void relayDatagrams();

    const NetNamespace& back;
    const int base;
    const long long delayNs;
    int controlListener = -1, front = -1, reflector = -1;
    bool listening_ = false;
    std::atomic<bool> stopping{false};
    std::atomic<long long> statusRequests_{0}, probesPassed_{0}, repliesPassed_{0};
    std::thread statusThread, datagramThread;
};
