/*
 * Puts thread start, join, priority, sleeping and clock reading on top of pthreads and Linux
 * calls. Both start functions share one helper, which passes the body to the new thread through
 * the heap and turns a failure into false plus the calling thread's last error. The sleeps run
 * inside stoppable, so a forced stop can unwind out of them. monotonicMicros and sleepUntilMicros
 * use the same clock, so a wake-up time can be computed from a reading.
 */
#include "platform/threads.h"

#include <errno.h>
#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "platform/win_errors.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_ASAN 1
#endif
#endif
#ifdef VELMO_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

void* runBody(void* arg) {
    // Takes ownership at once: the body is freed when it returns and also when a forced stop or
    // exitCurrentThread unwinds this frame.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

bool start(std::function<void()> body, pthread_t& thread, size_t stackSize, bool detached) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) pthread_attr_setstacksize(&attr, stackSize);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The body needs a heap copy because start may return before the new thread runs. runBody
    // frees it; only when no thread was created does it fall to this function.
    auto* heapBody = new std::function<void()>(std::move(body));
    int rc = pthread_create(&thread, &attr, runBody, heapBody);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heapBody;
        // pthread_create returns its error instead of setting errno, which is where failWithErrno
        // looks.
        errno = rc;
        return failWithErrno();
    }
    return true;
}

}  // namespace

bool startSystemThread(std::function<void()> body, pthread_t& thread, size_t stackSize) {
    return start(std::move(body), thread, stackSize, false);
}

bool startDetachedThread(std::function<void()> body, size_t stackSize) {
    pthread_t thread;
    return start(std::move(body), thread, stackSize, true);
}

bool isCurrentThread(pthread_t thread) { return pthread_equal(thread, pthread_self()) != 0; }

pthread_t currentThread() { return pthread_self(); }

bool joinThread(pthread_t thread, int timeoutMs) {
    if (timeoutMs < 0) return pthread_join(thread, nullptr) == 0;
    // The timed join wants an absolute wall-clock time with less than one second of nanoseconds.
    // For 2500 ms at 10.7 s, the sums are 12 s and 1200000000 ns, which the carry turns into 13 s
    // and 200000000 ns.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_timedjoin_np(thread, nullptr, &deadline) == 0;
}

void detachThread(pthread_t thread) { pthread_detach(thread); }

void cancelThread(pthread_t thread) { pthread_cancel(thread); }

void exitCurrentThread() { pthread_exit(nullptr); }

bool setThreadPriority(pthread_t thread, int priority) {
    if (!isCurrentThread(thread)) return false;  // Linux sets a thread's nice value by its own id
    // Two levels only: 15 and above gives nice -20, anything lower, such as 14, gives 0.
    int nice = priority >= THREAD_PRIORITY_TIME_CRITICAL ? -20 : 0;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) == 0;
}

void clearAbandonedStack() {
#ifdef VELMO_ASAN
    __asan_handle_no_return();
#endif
}

void releaseFreeMemory() {
    // One trim at a time: a first trim sets the allocator up, which two
    // threads at once would do over each other (where it was not used yet, as
    // under AddressSanitizer), and trims side by side gain nothing.
    static std::mutex trimming;
    std::lock_guard<std::mutex> lock(trimming);
    malloc_trim(0);
}

void Sleep(unsigned long ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the unslept rest in left, so a signal 300 ms into a 1000 ms sleep leaves
    // 700 ms for the next round.
    while (stoppable([&] { return nanosleep(&left, &left); }) != 0 && errno == EINTR) {
    }
}

long long monotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

long long monotonicMicros() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void sleepUntilMicros(long long untilMicros) {
    timespec until{static_cast<time_t>(untilMicros / 1000000), static_cast<long>(untilMicros % 1000000) * 1000L};
    // An absolute wake-up: time lost to an interruption is not slept again.
    while (stoppable([&] { return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr); }) == EINTR) {
    }
}

void usePreciseWakeups() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }
