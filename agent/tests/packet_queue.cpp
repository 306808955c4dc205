/*
 * Moves packets between one reader and one writer by trading pointers under a single mutex. The
 * reader swaps each filled packet for an empty one; the writer takes the whole queue with popAll,
 * sends it, and returns it through recycle. Until that return the batch counts as in flight, which
 * keeps the reader from sending around it.
 */
#include "agent/tests/packet_queue.h"

#include "platform/threads.h"

PacketQueue::~PacketQueue() {
    for (ReflectedPacket* packet : queued) delete packet;
    for (ReflectedPacket* packet : spare) delete packet;
}

// The caller holds the mutex.
ReflectedPacket* PacketQueue::spareLocked() {
    if (spare.empty()) return new ReflectedPacket;
    ReflectedPacket* packet = spare.back();
    spare.pop_back();
    return packet;
}

ReflectedPacket* PacketQueue::takeSpare() {
    std::lock_guard<std::mutex> lock(mutex);
    return spareLocked();
}

ReflectedPacket* PacketQueue::pushLocked(ReflectedPacket* received) {
    // With 4096 queued, the next packet comes straight back and the reader overwrites it.
    if (queued.size() >= kMaxQueued) return received;
    queued.push_back(received);
    // A busy writer needs no wake-up: its next wait sees the queue filled and returns at once.
    if (writerWaiting) wakeUp.notify_one();
    return spareLocked();
}

ReflectedPacket* PacketQueue::pushAndTakeSpare(ReflectedPacket* received) {
    std::lock_guard<std::mutex> lock(mutex);
    return pushLocked(received);
}

ReflectedPacket* PacketQueue::pushUnlessWriterIdle(ReflectedPacket* received) {
    std::lock_guard<std::mutex> lock(mutex);
    return idleLocked() ? nullptr : pushLocked(received);
}

void PacketQueue::popAll(std::vector<ReflectedPacket*>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex);
    out.assign(queued.begin(), queued.end());
    queued.clear();
    // An empty pop leaves the writer idle.
    inFlight = !out.empty();
}

void PacketQueue::recycle(std::vector<ReflectedPacket*>& sent) {
    std::lock_guard<std::mutex> lock(mutex);
    for (ReflectedPacket* packet : sent) {
        // Bounds the memory kept after a burst: 300 packets returned to an empty spare list leave
        // 256 kept and 44 deleted.
        if (spare.size() < kMaxSpare) {
            spare.push_back(packet);
        } else {
            delete packet;
        }
    }
    sent.clear();
    inFlight = false;
}

bool PacketQueue::writerIdle() {
    std::lock_guard<std::mutex> lock(mutex);
    return idleLocked();
}

void PacketQueue::waitForPacket() {
    std::unique_lock<std::mutex> lock(mutex);
    writerWaiting = true;
    // The flag remembers a signal sent before the wait began, so it is not lost.
    stoppable([&] { wakeUp.wait(lock, [this] { return !queued.empty() || signalled; }); });
    writerWaiting = false;
    signalled = false;
}

void PacketQueue::signal() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    wakeUp.notify_one();
}
