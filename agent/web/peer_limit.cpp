/*
 * Admits a client under both limits by handing out a Slot, which gives its count back exactly
 * once, when it is destroyed or assigned over.
 */
#include "agent/web/peer_limit.h"

#include <utility>

PeerLimit::Slot& PeerLimit::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        limit = std::exchange(other.limit, nullptr);
        address = other.address;
    }
    return *this;
}

void PeerLimit::Slot::release() {
    if (PeerLimit* counted = std::exchange(limit, nullptr)) counted->release(address);
}

PeerLimit::Slot PeerLimit::take(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    int& count = held[address];
    if (count >= maxPerPeer || heldInAll >= maxInAll) {
        // The lookup above made a zero entry for a new address; removing it keeps refused clients
        // from growing the map.
        if (count == 0) held.erase(address);
        return Slot();
    }
    ++count;
    ++heldInAll;
    return Slot(this, address);
}

void PeerLimit::release(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = held.find(address);
    if (it == held.end()) return;
    --heldInAll;
    if (--it->second <= 0) held.erase(it);
}
