/*
 * Tests Windows-style events and EventDescriptor, which shows an event's state to poll(). Setting
 * an event ends waits on its handle and makes the descriptor readable; resetting undoes both.
 * Closing the handle makes later calls on it fail, but the descriptor stays open while an
 * EventDescriptor holds it. Waits meant to be woken from another thread are limited to 30 seconds,
 * so a lost wake-up fails the test instead of hanging it.
 */
#include "platform/events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <thread>

#include "platform/threads.h"

TEST(Events, ManualResetStaysSetUntilReset) {
    // The first argument asks for manual reset, the second gives the initial state.
    HANDLE event = CreateEvent(true, false);
    ASSERT_NE(event, NULL_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);  // not consumed by a wait
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));

    HANDLE initiallySet = CreateEvent(true, true);
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
    CloseHandle(initiallySet);
}

TEST(Events, TimeOutAndWakeUp) {
    HANDLE event = CreateEvent(true, false);
    long long start = monotonicMs();
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    // Only the lower bound is checked, as a busy machine may wake the thread late.
    EXPECT_GE(monotonicMs() - start, 50);

    // Every waiter wakes on one set.
    unsigned long results[3] = {1, 1, 1};
    std::thread waiters[3];
    // The index is captured by value because the loop changes it. Each thread writes its own
    // element, and the joins below come before the results are read.
    for (int i = 0; i < 3; ++i) waiters[i] = std::thread([&, i] { results[i] = WaitForSingleObject(event, 30000); });
    // Time to begin their waits; one that begins after the set finds the event set all the same.
    Sleep(20);
    SetEvent(event);
    for (auto& t : waiters) t.join();
    for (unsigned long r : results) EXPECT_EQ(r, WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Events, MissingOrClosedHandleFails) {
    HANDLE event = CreateEvent(true, true);
    ASSERT_TRUE(CloseHandle(event));
    // A closed handle, the null handle and a number that was not handed out here.
    for (HANDLE handle : {event, NULL_HANDLE, HANDLE(0x7fffffff)}) {
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        // Even an endless wait has to fail at once, or the test would hang.
        EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_FAILED);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_FALSE(ResetEvent(handle));
        EXPECT_FALSE(CloseHandle(handle));
    }
    HANDLE next = CreateEvent(true, false);
    EXPECT_NE(next, event);  // handles are not reused
    CloseHandle(next);
}

namespace {
bool readableNow(int descriptor) {
    pollfd p{descriptor, POLLIN, 0};
    // A timeout of 0 asks for the present state without blocking, and nothing is read, so asking
    // leaves the event as it was.
    return poll(&p, 1, 0) == 1;
}
}  // namespace

TEST(Events, DescriptorIsReadableExactlyWhileTheEventIsSet) {
    HANDLE event = CreateEvent(true, false);
    const EventDescriptor descriptor(event);
    ASSERT_GE(descriptor.get(), 0);
    EXPECT_FALSE(readableNow(descriptor.get()));
    SetEvent(event);
    SetEvent(event);
    EXPECT_TRUE(readableNow(descriptor.get()));
    EXPECT_EQ(EventDescriptor(event).get(), descriptor.get()) << "one descriptor per event";
    ResetEvent(event);
    EXPECT_FALSE(readableNow(descriptor.get())) << "one reset clears two sets";

    // A wait on it ends when the event is set.
    auto woken = std::async(std::launch::async, [&] {
        pollfd p{descriptor.get(), POLLIN, 0};
        return poll(&p, 1, 30000);
    });
    // Time to begin the wait; one that begins after the set finds the descriptor readable all the same.
    Sleep(20);
    SetEvent(event);
    // The result 1 means that poll saw the descriptor become readable; a timeout would give 0.
    EXPECT_EQ(woken.get(), 1);
    CloseHandle(event);

    HANDLE alreadySet = CreateEvent(true, true);
    EXPECT_TRUE(readableNow(EventDescriptor(alreadySet).get()));
    CloseHandle(alreadySet);
    // Auto-reset events have no descriptor and yield -1, like the null handle and an empty
    // EventDescriptor.
    HANDLE autoReset = CreateEvent(false, false);
    EXPECT_EQ(EventDescriptor(autoReset).get(), -1);
    CloseHandle(autoReset);
    EXPECT_EQ(EventDescriptor(NULL_HANDLE).get(), -1);
    EXPECT_EQ(EventDescriptor().get(), -1);
}

TEST(Events, DescriptorStaysOpenForItsHoldersAfterTheHandleIsClosed) {
    HANDLE event = CreateEvent(true, false);
    // Held by pointer so that the test can choose when the last holder goes.
    auto descriptor = std::make_unique<EventDescriptor>(event);
    const int number = descriptor->get();
    ASSERT_GE(number, 0);
    SetEvent(event);
    CloseHandle(event);
    EXPECT_TRUE(readableNow(number)) << "a wait that still watches it sees the event as it was";
    descriptor.reset();
    // F_GETFD fails on a number that is not open. Nothing may open a descriptor between the reset
    // and this line, since the system could give out the same number again.
    EXPECT_EQ(fcntl(number, F_GETFD), -1) << "the last holder closes it";
}
