#pragma once
// Counts what each client address holds at once (connections, streams, test
// runs), so that one client cannot take all of it, and what all of them hold.
#include <stdint.h>

#include <climits>
#include <mutex>
#include <unordered_map>

class PeerLimit {
public:
    // At most maxPerPeer for one address and maxInAll for all of them together.
    explicit PeerLimit(int maxPerPeer, int maxInAll = INT_MAX) : maxPerPeer(maxPerPeer), maxInAll(maxInAll) {}
    PeerLimit(const PeerLimit&) = delete;
    PeerLimit& operator=(const PeerLimit&) = delete;

    // What one admission holds, counted until it goes (or is handed on).
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : limit(other.limit), address(other.address) { other.limit = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        ~Slot() { release(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        explicit operator bool() const { return limit != nullptr; }

    private:
        friend class PeerLimit;
        Slot(PeerLimit* limit, uint32_t address) : limit(limit), address(address) {}
        void release();
        PeerLimit* limit = nullptr;
        uint32_t address = 0;
    };

    // A slot when the address, and everyone together, may hold one more;
    // else an empty one.
    Slot take(uint32_t address);

private:
    void release(uint32_t address);

    const int maxPerPeer;
    const int maxInAll;
    std::mutex mutex;
    std::unordered_map<uint32_t, int> held;  // only addresses that hold something
    int heldInAll = 0;
};
