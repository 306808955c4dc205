#pragma once
// Counts the connections each client address holds open, so that one client
// cannot take every connection the web server can serve at once.
#include <stdint.h>

#include <mutex>
#include <unordered_map>

class PeerLimit {
public:
    explicit PeerLimit(int maxPerPeer) : maxPerPeer(maxPerPeer) {}
    PeerLimit(const PeerLimit&) = delete;
    PeerLimit& operator=(const PeerLimit&) = delete;

    // true, and counted, when the address may hold one more connection.
    bool admit(uint32_t address);
    void release(uint32_t address);

private:
    const int maxPerPeer;
    std::mutex mutex;
    std::unordered_map<uint32_t, int> open;  // only addresses that hold a connection
};
