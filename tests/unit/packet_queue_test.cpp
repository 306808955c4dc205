// The reflector's queue: the reader may send a probe itself only when no
// earlier probe is queued or still being sent by the writer.
#include "agent/tests/packet_queue.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PacketQueue, TheWriterIsIdleOnlyWithNothingQueuedAndNothingInFlight) {
    PacketQueue queue;
    EXPECT_TRUE(queue.writerIdle()) << "a new queue";

    ReflectedPacket* first = queue.takeSpare();
    ReflectedPacket* spare = queue.pushAndTakeSpare(first);
    EXPECT_FALSE(queue.writerIdle()) << "a probe queued";

    std::vector<ReflectedPacket*> batch;
    queue.popAll(batch);
    ASSERT_EQ(1u, batch.size());
    EXPECT_FALSE(queue.writerIdle()) << "the writer still sends the batch it took";

    queue.recycle(batch);
    EXPECT_TRUE(queue.writerIdle()) << "the batch sent";

    queue.popAll(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(queue.writerIdle()) << "an empty batch puts nothing in flight";
    delete spare;
}
