#pragma once
// System threads: start, join, forced stop (deferred cancellation, which
// unwinds the stopped thread so RAII locks are released), sleep, priority.
#include <pthread.h>
#include <stddef.h>

#include <exception>
#include <functional>

// Starts a joinable thread running body; stackSize 0 takes the default.
// false (last error set) when the thread cannot be created.
bool startSystemThread(std::function<void()> body, pthread_t& thread, size_t stackSize = 0);
// A plain thread that nobody joins.
bool startDetachedThread(std::function<void()> body, size_t stackSize = 0);

bool isCurrentThread(pthread_t thread);
pthread_t currentThread();
// Waits for the thread to end; timeoutMs < 0 waits without limit. false on time-out.
bool joinThread(pthread_t thread, int timeoutMs = -1);
void detachThread(pthread_t thread);
// Ends another thread at its next cancellation point.
void cancelThread(pthread_t thread);
// Ends the calling thread at once (its stack unwinds).
[[noreturn]] void exitCurrentThread();

// Raising a priority needs privileges this program may lack: false when the
// system refused (or the thread is not the calling one).
bool setThreadPriority(pthread_t thread, int priority);
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Holds off forced stops while it lives: for destructors and bookkeeping
// that make system calls, which must not be unwound half-way.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() { pthread_setcancelstate(old_, &old_); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int old_;
};

// Runs a blocking call that a forced stop may end. The stop unwinds out of
// the call; a handler right above it lets AddressSanitizer builds clear the
// stale redzones of the abandoned frames before other code runs over them
// (they would be reported as stack errors otherwise).
void clearAbandonedStack();
template <typename Call>
auto stoppable(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        clearAbandonedStack();
        throw;
    }
}

// Inside catch (...): true when the exception is a forced stop unwinding this
// thread, which must be rethrown. (Catching abi::__forced_unwind by reference
// binds a null reference, which UndefinedBehaviorSanitizer builds reject.)
inline bool isForcedStop() { return !std::current_exception(); }
// The first line of every catch (...) on a thread that may be stopped by
// force: the stop goes on unwinding, any other exception is the handler's.
inline void rethrowIfForcedStop() {
    if (isForcedStop()) throw;
}

// Gives memory that threads have freed back to the system (after a burst of
// work on many threads, which each keep their own heap).
void releaseFreeMemory();

// Sleeps ms milliseconds; a forced stop can end it.
void Sleep(unsigned long ms);
// Milliseconds of a monotonic clock, for local durations and deadlines.
long long monotonicMs();
// Microseconds of the same clock, for paced sending.
long long monotonicMicros();
// Sleeps until monotonicMicros reaches untilMicros; a forced stop can end it.
void sleepUntilMicros(long long untilMicros);
// Wakes the calling thread's sleeps as close to their time as the system
// allows (a paced sender's spacing), instead of batching them.
void usePreciseWakeups();
