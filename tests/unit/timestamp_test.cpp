#include "netlib/timestamp.h"

#include <gtest/gtest.h>

#include <time.h>

TEST(Timestamp, FollowsTheWallClock) {
    for (int i = 0; i < 1000; ++i) {
        timespec before, after;
        clock_gettime(CLOCK_REALTIME, &before);
        Timestamp stamp;
        currentTimestamp(stamp);
        clock_gettime(CLOCK_REALTIME, &after);
        ASSERT_GE(stamp.microseconds, 0);
        ASSERT_LE(stamp.microseconds, 999999);
        // The double arithmetic may land a hair below a whole second.
        ASSERT_GE(stamp.seconds, before.tv_sec - 1);
        ASSERT_LE(stamp.seconds, after.tv_sec);
    }
}
