/*
 * Exercises the life of a Thread: starting, running on the caller's thread, stopping, failing,
 * deleting and stopping the whole registry. Bodies are passed in as functions, and the tests judge
 * them by atomic flags, by the running count and by the log text added since a mark. A thread
 * object deletes itself when its body ends unless deleteSelf is cleared, so a test that uses the
 * object afterwards clears it before Start and then owns the object. Stop can return while the
 * stopped thread is still unwinding, so later checks poll, join or delete before relying on its
 * end.
 */
#include "netlib/thread.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netlib/agent_log.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"
#include "platform/events.h"
#include "platform/threads.h"
#include "shared/wait_until.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The registry and the running count are process-wide: every test waits for
// its own threads and compares counts with what it found at its start.
namespace {

class BodyThread : public Thread {
public:
    // The destroyed flag is optional; when given, it must outlive the thread object, which may be
    // deleted on its own thread.
    explicit BodyThread(std::function<void()> body, std::atomic<bool>* destroyed = nullptr)
        : Thread("body"), body_(std::move(body)), destroyed_(destroyed) {}
    // Lets a test see that the object deleted itself. The flag is set before the base destructor
    // runs, so it does not yet mean that the thread has left the running count.
    ~BodyThread() override {
        if (destroyed_) *destroyed_ = true;
    }
    void Run() override { body_(); }

private:
    std::function<void()> body_;
    std::atomic<bool>* destroyed_;
};

// The agent log written since the mark was taken.
class LogMark {
public:
    // Remembers the log's length, so since() returns just what was added later and earlier tests'
    // lines do not disturb the comparison.
    LogMark() : start_(agentLog().text().size()) {}
    std::string since() const { return agentLog().text().substr(start_); }

private:
    size_t start_;
};

}  // namespace

TEST(Thread, StartTwiceRunsOnceAndCountsOnce) {
    const int base = Thread::numRunning();
    std::atomic<int> runs{0};
    // The gate holds the body while the test looks at the running state. The 5 second limit lets
    // the thread end even if the gate were not opened.
    HANDLE gate = CreateEvent(true, false);
    BodyThread t([&] {
        ++runs;
        WaitForSingleObject(gate, 5000);
    });
    // The object lives on the stack, so it must not delete itself.
    t.deleteSelf = false;
    EXPECT_TRUE(t.Start());
    // A second start of a running thread reports success but launches nothing: the body runs once
    // and the count rises by 1, not 2.
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.isRunning());
    EXPECT_EQ(Thread::numRunning(), base + 1);
    SetEvent(gate);
    t.Join();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(Thread::numRunning(), base);
    CloseHandle(gate);
}

TEST(Thread, RunHereRunsTheBodyOnTheCallingThreadCountedWhileItRuns) {
    const int before = Thread::numRunning();
    std::atomic<bool> destroyed{false};
    std::thread::id ranOn;
    int countWhileRunning = -1;
    // The object has to come from new, because RunHere deletes it when the body is over. The
    // pointer must not be used after that call.
    auto* thread = new BodyThread(
        [&] {
            ranOn = std::this_thread::get_id();
            countWhileRunning = Thread::numRunning();
            // The exception has to stay inside RunHere; if it came through, the checks below would
            // not be reached.
            throw std::runtime_error("logged, not passed on");
        },
        &destroyed);
    thread->RunHere();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(countWhileRunning, before + 1);
    EXPECT_EQ(Thread::numRunning(), before);
    EXPECT_TRUE(destroyed);
    // The calling thread goes on: it was lent, not ended or released.
    auto* second = new BodyThread([] {});
    second->RunHere();
    EXPECT_EQ(Thread::numRunning(), before);
}

TEST(Thread, NeverStartedThreadJoinsAndStopsAtOnce) {
    LogMark mark;
    const int base = Thread::numRunning();
    BodyThread t([] {});
    EXPECT_EQ(t.kindName, "Uknown thread");
    EXPECT_EQ(t.name, "body");
    long long start = monotonicMs();
    // Neither call has a thread to wait for, and Stop writes no log line when nothing was started.
    t.Join();
    t.Stop();
    EXPECT_LT(monotonicMs() - start, 500);
    EXPECT_EQ(Thread::numRunning(), base);
    EXPECT_EQ(mark.since(), "");
}

TEST(Thread, ExceptionsAreLoggedAndTheObjectDeletesItself) {
    struct Case {
        std::function<void()> body;
        const char* firstLine;
    } cases[] = {
        {[] { throw SocketException("Connection refused", 10061, 1); },
         "Socket exception (error) Connection refused (Error 10061)\n"},
        {[] { throw std::runtime_error("boom"); }, "std::runtime_error: boom\n"},
        {[] { throw 7; }, "Unknown exception in thread\n"},
    };
    for (const Case& c : cases) {
        LogMark mark;
        const int base = Thread::numRunning();
        std::atomic<bool> destroyed{false};
        auto* t = new BodyThread(c.body, &destroyed);
        ASSERT_TRUE(t->Start());
        // Both conditions are needed, since the flag is set at the start of the destruction and
        // the count may drop at another moment. After this wait the object is gone and is not
        // touched.
        ASSERT_TRUE(waitUntil([&] { return destroyed && Thread::numRunning() == base; })) << c.firstLine;
        // The exception's line, then where the wrapper caught it.
        std::string text = mark.since();
        std::string location = "(Thread::Run_Wrapper() ";
        ASSERT_EQ(text.rfind(c.firstLine + location, 0), 0u) << text;
        std::string where = text.substr(strlen(c.firstLine) + location.size());
        // The file name is searched for rather than compared from the start, so the folder in
        // front of it does not matter.
        size_t at = where.find("thread.cpp at line ");
        ASSERT_NE(at, std::string::npos) << text;
        int line = 0;
        EXPECT_EQ(sscanf(where.c_str() + at, "thread.cpp at line %d", &line), 1);
        EXPECT_GT(line, 0);
        EXPECT_EQ(where.substr(where.size() - 1), "\n");
        // The first line break is also the last character, so the location is one line and nothing
        // follows it in the log.
        EXPECT_EQ(where.find('\n'), where.size() - 1) << text;
    }
}

TEST(Thread, StopEndsABlockedThreadAndReleasesItsLocks) {
    Socket silent(true);
    silent.Listen(0, "127.0.0.1");
    HANDLE never = CreateEvent(true, false);
    // Three ways to block: a long sleep, an endless wait for an event that is not set, and a
    // receive on a socket to which nothing is sent. Stop must break into each of them.
    const std::function<void()> blockers[] = {
        [] { Sleep(60000); },
        [&] { WaitForSingleObject(never, INFINITE); },
        [&] {
            char buffer[64];
            socketRecv(silent.sock, buffer, sizeof buffer);
        },
    };
    for (const auto& block : blockers) {
        LogMark mark;
        const int base = Thread::numRunning();
        std::mutex held;
        std::atomic<bool> inside{false}, after{false};
        auto* t = new BodyThread([&] {
            // The guard is released by its destructor, so the mutex comes free only if stopping
            // unwinds the body's stack.
            std::lock_guard<std::mutex> lock(held);
            inside = true;
            block();
            after = true;
        });
        t->deleteSelf = false;
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
        // When Stop returns, the thread already counts as not running, although its stack may
        // still be unwinding.
        t->Stop();
        EXPECT_FALSE(t->isRunning());
        EXPECT_EQ(Thread::numRunning(), base);
        // Read now, because the object is deleted before the log line is compared.
        const int sequence = t->sequenceNumber;
        // The stopped thread unwinds on its own time; the lock comes free when it has.
        EXPECT_TRUE(waitUntil([&] {
            if (!held.try_lock()) return false;
            held.unlock();
            return true;
        })) << "blocker " << &block - blockers;
        delete t;  // waits for the unwinding to end
        EXPECT_FALSE(after);
        // The wrapper let the stop through without taking it for an exception of the body.
        EXPECT_EQ(mark.since(), "Stop thread forcibly: " + std::to_string(sequence) + "\n");
    }
    EXPECT_EQ(WaitForSingleObject(never, 0), WAIT_TIMEOUT);  // the event is still usable
    CloseHandle(never);
}

TEST(Thread, ThreadStopsItself) {
    LogMark mark;
    const int base = Thread::numRunning();
    std::atomic<bool> after{false};
    BodyThread* t = nullptr;
    // The body reaches the object through t, which is captured by reference and assigned before
    // Start, so it is set by the time the body runs.
    t = new BodyThread([&] {
        t->Stop();
        after = true;
    });
    t->deleteSelf = false;
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(waitUntil([&] { return Thread::numRunning() == base; }));
    // The count can return to the base before the thread has finished unwinding, so the join must
    // come before the flag is read and the object deleted.
    t->Join();
    EXPECT_FALSE(after);
    EXPECT_EQ(mark.since(), "Stop thread forcibly: " + std::to_string(t->sequenceNumber) + "\n");
    delete t;
}

TEST(Thread, DeletingARunningObjectStopsItFirst) {
    LogMark mark;
    const int base = Thread::numRunning();
    std::atomic<bool> inside{false}, after{false};
    std::atomic<long> task{0};
    auto* t = new BodyThread([&] {
        // The system's id for this thread is stored before the inside flag is raised, so a test
        // that sees the flag also sees a valid id.
        task = syscall(SYS_gettid);
        inside = true;
        Sleep(60000);
        after = true;
    });
    t->deleteSelf = false;
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    const int sequence = t->sequenceNumber;
    long long start = monotonicMs();
    delete t;
    // The limit lies far below the body's 60 seconds, so it tells a real stop from a wait for the
    // sleep to end.
    EXPECT_LT(monotonicMs() - start, 10000) << "it waited for the body's minute";
    // The system thread ended, rather than being let go still asleep when the
    // delete gave up waiting for it.
    const std::string taskFolder = "/proc/self/task/" + std::to_string(task.load());
    // The system lists a folder for each thread of the process, and it disappears when the thread
    // has ended.
    EXPECT_TRUE(waitUntil([&] { return access(taskFolder.c_str(), F_OK) != 0; }));
    EXPECT_EQ(Thread::numRunning(), base);
    EXPECT_EQ(mark.since(), "Stop thread forcibly: " + std::to_string(sequence) + "\n");
    EXPECT_FALSE(after);
}

TEST(Thread, FailedCreationLeavesItNotRunning) {
    const int base = Thread::numRunning();
    BodyThread t([] {});
    t.stackSize = SIZE_MAX / 2;  // no system can give this
    CaptureStderr();
    // A failed start must return false and leave the count as it was; a thread counted but not
    // created would keep later waits for the base count from ending.
    EXPECT_FALSE(t.Start());
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("Failure test: CreateThread failed (", 0), 0u) << err;
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(Thread::numRunning(), base);
    t.Join();  // nothing to wait for
}

TEST(Thread, StopAllOnAnEmptyRegistryWritesNothing) {
    // The registry is emptied next, which makes sense only when no thread is running, so the test
    // is skipped otherwise.
    if (Thread::numRunning() != 0) GTEST_SKIP() << "threads of another test still run";
    Thread::resetRegistry();
    LogMark mark;
    CaptureStdout();
    Thread::stopAll();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(mark.since(), "");

    // An object that never ran is listed and left alone.
    BodyThread idle([] {});
    CaptureStdout();
    Thread::stopAll();
    EXPECT_EQ(GetCapturedStdout(), "Thread " + std::to_string(idle.sequenceNumber) + " body\n");
    EXPECT_EQ(mark.since(), "We need to cancel this thread!\n Thread id=" + std::to_string(idle.sequenceNumber) + " \n");
}

TEST(Thread, StopAllRacesWithThreadsThatEndOnTheirOwn) {
    const int base = Thread::numRunning();
    const int count = 200;
    // The flags are held by pointer because an atomic cannot be moved when the vector grows, and
    // the threads keep the addresses.
    std::vector<std::unique_ptr<std::atomic<bool>>> destroyed;
    std::vector<BodyThread*> threads;
    for (int i = 0; i < count; ++i) destroyed.emplace_back(new std::atomic<bool>(false));

    CaptureStdout();
    std::atomic<bool> starting{true};
    // Calls stopAll about once a millisecond while the threads start and end, so that stops meet
    // objects at different points of their lives, including those just deleting themselves.
    std::thread stopper([&] {
        while (starting) {
            Thread::stopAll();
            Sleep(1);
        }
    });
    for (int i = 0; i < count; ++i) {
        // The sleeps cycle through 0, 1 and 2 ms, which spreads the ends of the threads around the
        // stopper's rounds.
        auto* t = new BodyThread([i] { Sleep(i % 3); }, destroyed[i].get());
        // The pointer is stored before Start, after which the object may be gone at any moment. It
        // may be used later only if its flag shows that it was not destroyed.
        threads.push_back(t);
        t->Start();
    }
    starting = false;
    // The stopper is joined first, so the last stopAll runs after the final thread was started and
    // with no other round beside it.
    stopper.join();
    // Whatever still lives now is stopped: its wrapper will not delete it.
    Thread::stopAll();
    GetCapturedStdout();

    // Once the count is back, every object has either deleted itself or was stopped.
    ASSERT_TRUE(waitUntil([&] { return Thread::numRunning() == base; })) << Thread::numRunning() - base;
    // Objects that deleted themselves are skipped by their flag; the stopped ones still belong to
    // the test, which must delete them exactly once.
    for (int i = 0; i < count; ++i) {
        if (*destroyed[i]) continue;
        threads[i]->Join();  // a stopped thread may still be unwinding through its object
        delete threads[i];
    }
    EXPECT_EQ(Thread::numRunning(), base);
}
