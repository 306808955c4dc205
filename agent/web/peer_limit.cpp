#include "agent/web/peer_limit.h"

bool PeerLimit::admit(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    int& count = open[address];
    if (count >= maxPerPeer) {
        if (count == 0) open.erase(address);
        return false;
    }
    ++count;
    return true;
}

void PeerLimit::release(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = open.find(address);
    if (it == open.end()) return;
    if (--it->second <= 0) open.erase(it);
}
