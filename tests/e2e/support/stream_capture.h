#pragma once
// The stream packets that reach a host's end of a link, read from the wire by
// a packet socket inside its namespace: what the receiving side got, however
// the agent there counts it.
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/net_namespace.h"

class StreamCapture {
public:
    struct Arrival {
        uint32_t sequence;    // the stream packet's sequence word
        long long atMicros;   // when the interface took it, wall clock
        uint16_t sourcePort;  // the sender's, which tells one stream from another
    };

    // Stream packets from fromAddress to UDP port toPort, arriving on device.
    StreamCapture(const NetNamespace& ns, const std::string& device, const std::string& fromAddress, int toPort);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    bool capturing() const { return capturing_; }
    std::vector<Arrival> arrivals();

private:
    void read();

    int s = -1;
    bool capturing_ = false;
    uint32_t from = 0;  // network order
    uint16_t port = 0;  // network order
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<Arrival> seen;
    std::thread reader;
};
