#pragma once
// The reflector's queue between its reader and its writer. Packets are
// received straight into queue-owned buffers, which the writer hands back
// for reuse once sent, so nothing is copied or allocated per packet once the
// traffic has settled.
#include <netinet/in.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "agent/tests/probe_packet.h"

struct ReflectedPacket {
    sockaddr_in sender{};
    int length = 0;
    uint8_t data[kLongestReflected];
};

class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();  // deletes the packets still queued and the spare ones
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // A packet to receive into.
    ReflectedPacket* takeSpare();
    // Queues a received packet, wakes the writer and gives the next packet to
    // receive into. When the queue is full the packet is dropped and given back.
    ReflectedPacket* pushAndTakeSpare(ReflectedPacket* received);
    // One lock for the reader's choice per datagram: nullptr when the writer
    // is idle (the reader sends the packet itself), else as pushAndTakeSpare.
    ReflectedPacket* pushUnlessWriterIdle(ReflectedPacket* received);
    // Moves every queued packet, oldest first, to out (which is emptied first);
    // they are in flight until recycled.
    void popAll(std::vector<ReflectedPacket*>& out);
    // Takes sent packets back for reuse (out is emptied).
    void recycle(std::vector<ReflectedPacket*>& sent);
    // Nothing queued and nothing in flight: the only producer may then send a
    // packet itself without overtaking one, and without waiting for the writer.
    bool writerIdle();
    // Returns when packets are queued or at the next signal. A packet pushed
    // while the writer was busy is found without waiting.
    void waitForPacket();
    void signal();

    static constexpr size_t kMaxQueued = 4096;
    static constexpr size_t kMaxSpare = 256;

private:
    ReflectedPacket* spareLocked();
    ReflectedPacket* pushLocked(ReflectedPacket* received);
    bool idleLocked() const { return queued.empty() && !inFlight; }

    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<ReflectedPacket*> queued;
    std::vector<ReflectedPacket*> spare;
    bool signalled = false;
    bool writerWaiting = false;
    bool inFlight = false;
};
