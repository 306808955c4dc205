/*
 * Implements waitable events on a table that maps handle numbers to shared states. Calls look the
 * state up under the table's mutex, then mostly work under the state's own mutex, so a long wait
 * on one event does not hold up the others. SetEvent wakes waiting threads through the condition
 * variable and pollers through an optional eventfd, which is kept in step with the signalled flag.
 */
#include "platform/events.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win_errors.h"

namespace {

// Built on pthread primitives rather than std::condition_variable: a forced
// thread stop unwinds out of pthread_cond_timedwait, and the standard wait is
// noexcept, which would end the process instead.
struct EventState {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<bool> signalled;  // changed under mutex; read alone by zero-time waits
    bool manualReset;
    int descriptor = -1;  // made on first request (EventDescriptor); readable while signalled

    EventState(bool manual, bool initial) : signalled(initial), manualReset(manual) {
        pthread_mutex_init(&mutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Must be the clock deadlineAfter reads, as timed waits compare against its absolute time;
        // changes of the wall clock then do not stretch or cut a wait.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~EventState() {
        if (descriptor >= 0) close(descriptor);
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
};

// Releases the mutex on every way out of a scope, including the unwinding of a forced thread stop,
// when the condition wait has taken the mutex again.
struct Unlock {
    pthread_mutex_t* mutex;
    ~Unlock() { pthread_mutex_unlock(mutex); }
};

struct EventTable {
    std::mutex mutex;
    std::map<HANDLE, std::shared_ptr<EventState>> events;
    // Starts at 1 so that no event gets NULL_HANDLE, and only counts up, so a closed handle does
    // not come to mean a newer event.
    HANDLE nextHandle = 1;
};

// Never destroyed: objects destroyed at exit (the service's application among
// them) still close their events, whatever the order of destruction.
EventTable& table() {
    static auto* events = new EventTable;
    return *events;
}

// The returned shared pointer keeps the state alive after the table lock is released, even if
// CloseHandle removes the entry meanwhile.
std::shared_ptr<EventState> find(HANDLE handle) {
    std::lock_guard<std::mutex> lock(table().mutex);
    auto it = table().events.find(handle);
    return it == table().events.end() ? nullptr : it->second;
}

timespec deadlineAfter(unsigned long ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Carries into the seconds, as tv_nsec must stay below one billion: 1500 ms after 10.7 s first
    // gives 11 s and 1200000000 ns, then 12 s and 200000000 ns.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

HANDLE CreateEvent(bool manualReset, bool initialState) {
    auto state = std::make_shared<EventState>(manualReset, initialState);
    std::lock_guard<std::mutex> lock(table().mutex);
    HANDLE handle = table().nextHandle++;
    table().events[handle] = state;
    return handle;
}

bool SetEvent(HANDLE handle) {
    auto state = find(handle);
    if (!state) return failWith(ERROR_INVALID_HANDLE);
    pthread_mutex_lock(&state->mutex);
    Unlock unlock{&state->mutex};
    // Written only on the change to signalled, so repeated calls leave the count at 1.
    if (state->descriptor >= 0 && !state->signalled) eventfd_write(state->descriptor, 1);
    state->signalled = true;
    pthread_cond_broadcast(&state->cond);
    return true;
}

bool ResetEvent(HANDLE handle) {
    auto state = find(handle);
    if (!state) return failWith(ERROR_INVALID_HANDLE);
    pthread_mutex_lock(&state->mutex);
    Unlock unlock{&state->mutex};
    eventfd_t count;
    // Reading takes the count back to 0, which ends the descriptor's readability.
    if (state->descriptor >= 0 && state->signalled) eventfd_read(state->descriptor, &count);
    state->signalled = false;
    return true;
}

unsigned long WaitForSingleObject(HANDLE handle, unsigned long ms) {
    if (ms == 0) {
        // The question every loop asks on each pass (is the run event set?):
        // a manual-reset event answers without its own lock. Others wait below.
        std::lock_guard<std::mutex> lock(table().mutex);
        auto it = table().events.find(handle);
        if (it != table().events.end() && it->second->manualReset) return it->second->signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    auto state = find(handle);
    if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    timespec deadline = deadlineAfter(ms == INFINITE ? 0 : ms);
    pthread_mutex_lock(&state->mutex);
    Unlock unlock{&state->mutex};
    // The loop absorbs spurious wakeups, and the absolute deadline keeps further rounds from
    // extending the wait. With an auto-reset event, one woken thread clears the flag and the
    // others go back to waiting.
    while (!state->signalled) {
        if (ms == 0) return WAIT_TIMEOUT;
        int rc = ms == INFINITE ? pthread_cond_wait(&state->cond, &state->mutex)
                                : pthread_cond_timedwait(&state->cond, &state->mutex, &deadline);
        if (rc == ETIMEDOUT && !state->signalled) return WAIT_TIMEOUT;
    }
    if (!state->manualReset) state->signalled = false;
    return WAIT_OBJECT_0;
}

// Drops only the table's reference: a thread already waiting keeps its state and is not woken by
// the close.
bool CloseHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(table().mutex);
    if (table().events.erase(handle) == 0) return failWith(ERROR_INVALID_HANDLE);
    return true;
}

EventDescriptor::EventDescriptor(HANDLE handle) {
    auto state = find(handle);
    if (!state || !state->manualReset) return;
    pthread_mutex_lock(&state->mutex);
    Unlock unlock{&state->mutex};
    if (state->descriptor < 0) {
        // Starting at 1 for an event already set makes a late descriptor readable at once.
        state->descriptor = eventfd(state->signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state->descriptor < 0) return;
    }
    descriptor = state->descriptor;
    owner = state;
}
