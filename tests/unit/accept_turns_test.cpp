// The turns of the web server's workers at the listening socket: only a few
// are given out, a freed one is taken again at once, a deputy steps in when
// every holder has been serving for a while, holders stuck with slow clients
// leave room for the next connection at once, a holder waiting on its
// client's request leaves its turn at once, and the end of the server
// wakes the workers that wait for a turn.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "agent/web/accept_turns.h"
#include "shared/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The turns never wait on this socket here.
const SOCKET kNoListener = INVALID_SOCKET;

TEST(AcceptTurns, OnlyTheFewAreGivenOutAndAFreedOneIsTakenAtOnce) {
    AcceptTurns turns(kNoListener, 2, 50);
    const AcceptTurns::Turn a = turns.take(0);
    const AcceptTurns::Turn b = turns.take(0);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a.slot, b.slot);
    // Both holders still wait on the listening socket: nobody needs a third.
    EXPECT_FALSE(turns.take(200));
    turns.giveBack(a);
    // Far below the time limit of the take: it did not wait for it.
    const auto start = Clock::now();
    const AcceptTurns::Turn again = turns.take(60000);
    EXPECT_TRUE(again);
    EXPECT_LT(msSince(start), 10000);
    turns.giveBack(again);
    turns.giveBack(b);
}

TEST(AcceptTurns, TheDeputyStepsInOnceEveryHolderHasServedForTheTakeoverTime) {
    AcceptTurns turns(kNoListener, 1, 150);
    const AcceptTurns::Turn holder = turns.take(0);
    ASSERT_TRUE(holder);
    auto deputy = std::async(std::launch::async, [&turns] { return turns.take(60000); });
    // While the holder waits on the listening socket, the deputy only sleeps.
    EXPECT_EQ(deputy.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const auto start = Clock::now();
    turns.serving(holder);
    const AcceptTurns::Turn extra = deputy.get();
    const long long ms = msSince(start);
    ASSERT_TRUE(extra);
    EXPECT_NE(extra.slot, holder.slot);
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 10000) << "it waited for its time limit, not the takeover time";
    turns.giveBack(holder);
    turns.giveBack(extra);
}

TEST(AcceptTurns, HoldersStuckWithSlowClientsDoNotMakeEachNextConnectionWait) {
    const int takeoverMs = 1000;
    AcceptTurns turns(kNoListener, 2, takeoverMs);
    // Both holders serve clients that send a byte now and then.
    const AcceptTurns::Turn a = turns.take(0), b = turns.take(0);
    ASSERT_TRUE(a && b);
    turns.serving(a);
    turns.serving(b);
    AcceptTurns::Turn next = turns.take(3 * takeoverMs);
    ASSERT_TRUE(next) << "nobody took over from the slow holders";
    // Quick requests one after the other: each next one finds its turn at
    // once, not a takeover time after the one before.
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        turns.serving(next);
        turns.giveBack(next);
        next = turns.take(0);
        ASSERT_TRUE(next) << i;
    }
    EXPECT_LT(msSince(start), takeoverMs);
    for (const AcceptTurns::Turn& turn : {a, b, next}) turns.giveBack(turn);
}

TEST(AcceptTurns, AHolderWaitingOnItsClientsRequestLeavesItsTurnToTheDeputyAtOnce) {
    // A takeover time no test waits for: only the wait on the client can free the turn.
    AcceptTurns turns(kNoListener, 1, 600000);
    const AcceptTurns::Turn holder = turns.take(0);
    ASSERT_TRUE(holder);
    turns.serving(holder);
    auto deputy = std::async(std::launch::async, [&turns] { return turns.take(60000); });
    turns.heldUp(holder);
    ASSERT_EQ(deputy.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const AcceptTurns::Turn extra = deputy.get();
    ASSERT_TRUE(extra);
    EXPECT_NE(extra.slot, holder.slot);
    turns.giveBack(holder);
    turns.giveBack(extra);
}

TEST(AcceptTurns, CloseWakesTheWorkersWaitingForATurn) {
    AcceptTurns turns(kNoListener, 1, 60000);
    const AcceptTurns::Turn holder = turns.take(0);
    ASSERT_TRUE(holder);
    auto first = std::async(std::launch::async, [&turns] { return turns.take(60000); });
    auto second = std::async(std::launch::async, [&turns] { return turns.take(60000); });
    // Time to begin their waits; on a slow machine they may begin them after
    // the close, which must not give them a turn either.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    turns.close();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_LT(msSince(start), 10000) << "they waited for their time limit";
    EXPECT_FALSE(turns.take(0)) << "no turn after the end, even a free one";
    turns.giveBack(holder);
}

TEST(AcceptTurns, WithoutATimeLimitWorkersSleepUntilATurnIsHandedOnOrTheEnd) {
    AcceptTurns turns(kNoListener, 1, 60000);
    const AcceptTurns::Turn holder = turns.take(0);
    ASSERT_TRUE(holder);
    // One becomes the deputy, the other a follower; neither has a time limit.
    auto first = std::async(std::launch::async, [&turns] { return turns.take(-1); });
    auto second = std::async(std::launch::async, [&turns] { return turns.take(-1); });
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // The holder leaves for good: one of the sleepers takes its turn.
    turns.giveBack(holder);
    turns.handOn();
    auto ready = [](std::future<AcceptTurns::Turn>& f) {
        return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(waitUntil([&] { return ready(first) || ready(second); }));
    auto& taker = ready(first) ? first : second;
    auto& other = ready(first) ? second : first;
    const AcceptTurns::Turn taken = taker.get();
    EXPECT_TRUE(taken);
    // Not woken with it: a window in which it must stay asleep.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    turns.close();
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(other.get());
    turns.giveBack(taken);
}

}  // namespace
