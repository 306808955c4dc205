// The clock of paced streams: absolute wake-ups and the arrival time of a
// datagram that is read late.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/sockets.h"
#include "platform/threads.h"
#include "shared/wait_until.h"

namespace {

TEST(PacedClock, SleepUntilWakesAtTheTimeNotBefore) {
    for (long long ahead : {0LL, 300LL, 20000LL}) {
        const long long due = monotonicMicros() + ahead;
        sleepUntilMicros(due);
        const long long woke = monotonicMicros();
        EXPECT_GE(woke, due) << ahead;
        // A loaded machine's scheduling, no more: far below a wait taken in
        // the wrong unit (300 or 20000 ms).
        EXPECT_LT(woke - due, 200000) << ahead;
    }
    const long long past = monotonicMicros() - 1000000;
    const long long before = monotonicMicros();
    sleepUntilMicros(past);
    EXPECT_LT(monotonicMicros() - before, 200000) << "a time already past does not wait";
}

TEST(PacedClock, ADatagramReadLateKeepsItsArrivalTime) {
    ASSERT_EQ(wsaStartup(), 0);
    SOCKET receiver = sockSocket(true);
    ASSERT_NE(receiver, INVALID_SOCKET);
    ASSERT_EQ(sockEnableArrivalTimes(receiver), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sockBind(receiver, address), 0);
    ASSERT_EQ(sockGetSockName(receiver, &address), 0);
    SOCKET sender = sockSocket(true);
    char data[16];
    sockaddr_in from{};
    long long arrival = 0;
    // The system switches its arrival notes on a moment after the first asks;
    // until then a datagram read late has the time of the read.
    ASSERT_TRUE(waitUntil([&] {
        if (sockSendTo(sender, "early", 5, address) != 5) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sockRecvFromTimed(receiver, data, sizeof data, &from, &arrival) == 5 &&
               monotonicMicros() - arrival >= 10000;
    })) << "no arrival notes";
    const long long sent = monotonicMicros();
    ASSERT_EQ(sockSendTo(sender, "stream", 6, address), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the datagram waits to be read

    ASSERT_EQ(sockRecvFromTimed(receiver, data, sizeof data, &from, &arrival), 6);
    const long long read = monotonicMicros();
    EXPECT_GE(arrival, sent - 1000);
    EXPECT_LT(arrival - sent, 50000) << "the arrival is the read, not the datagram's";
    EXPECT_GE(read - arrival, 90000);

    // A datagram longer than the buffer fails, as sockRecvFrom does.
    char big[64] = {};
    ASSERT_EQ(sockSendTo(sender, big, sizeof big, address), static_cast<int>(sizeof big));
    EXPECT_EQ(sockRecvFromTimed(receiver, data, sizeof data, &from, &arrival), SOCKET_ERROR);
    EXPECT_EQ(wsaGetLastError(), WSAEMSGSIZE);
    sockClose(sender);
    sockClose(receiver);
}

}  // namespace
