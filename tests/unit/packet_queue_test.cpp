// The reflector's queue: the reader may send a probe itself only when no
// earlier probe is queued or still being sent by the writer.
#include "agent/tests/packet_queue.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PacketQueue, TheWriterIsIdleOnlyWithNothingQueuedAndNothingInFlight) {
    PacketQueue queue;
    EXPECT_TRUE(queue.writerIdle()) << "a new queue";

    // Every call that takes a packet hands it to the queue and every spare handed out belongs to
    // the test, which is why the spare left over at the end is deleted here by hand.
    ReflectedPacket* first = queue.takeSpare();
    ReflectedPacket* spare = queue.pushAndTakeSpare(first);
    EXPECT_FALSE(queue.writerIdle()) << "a probe queued";

    std::vector<ReflectedPacket*> batch;
    queue.popAll(batch);
    ASSERT_EQ(1u, batch.size());
    // popAll() has emptied the queue by now, so only the packets taken and not yet recycled keep
    // writerIdle() false.
    EXPECT_FALSE(queue.writerIdle()) << "the writer still sends the batch it took";

    queue.recycle(batch);
    EXPECT_TRUE(queue.writerIdle()) << "the batch sent";

    queue.popAll(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(queue.writerIdle()) << "an empty batch puts nothing in flight";
    delete spare;
}

TEST(PacketQueue, TheReaderSendsItselfOnlyWhileTheWriterIsIdle) {
    PacketQueue queue;
    ReflectedPacket* packet = queue.takeSpare();
    // Null means the packet was not taken: it still belongs to the caller, which pushes it on the
    // next lines.
    EXPECT_EQ(nullptr, queue.pushUnlessWriterIdle(packet)) << "idle: the reader keeps and sends it";

    ReflectedPacket* first = queue.pushAndTakeSpare(packet);
    ReflectedPacket* second = queue.pushUnlessWriterIdle(first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second) << "queued behind the first, with a spare given back";

    std::vector<ReflectedPacket*> batch;
    queue.popAll(batch);
    EXPECT_EQ((std::vector<ReflectedPacket*>{packet, first}), batch) << "oldest first";
    queue.recycle(batch);
    EXPECT_EQ(nullptr, queue.pushUnlessWriterIdle(second));
    delete second;
}

TEST(PacketQueue, AFullQueueDropsTheProbeAndGivesItsBufferBack) {
    PacketQueue queue;
    ReflectedPacket* packet = queue.takeSpare();
    // Each push gives back the buffer for the next one, so after kMaxQueued rounds the queue is
    // full and the test holds one packet.
    for (size_t i = 0; i < PacketQueue::kMaxQueued; ++i) packet = queue.pushAndTakeSpare(packet);
    // Three results must stay apart: null for an idle writer, another pointer for a queued probe,
    // the same pointer for a dropped one.
    EXPECT_EQ(packet, queue.pushUnlessWriterIdle(packet));
    delete packet;
}
