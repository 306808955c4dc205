/*
 * Counts the held turns under one mutex and lets the other workers sleep on two condition
 * variables, one for the followers and one for the single deputy. A turn runs from take through
 * serving or heldUp to giveBack, while its slot goes from Waiting to Serving to Free. The methods
 * ending in Locked expect the caller to hold the mutex.
 */
#include "agent/web/accept_turns.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/threads.h"

namespace {

using Lock = std::unique_lock<std::mutex>;

constexpr long long kNever = std::numeric_limits<long long>::max();

// May return early, as condition variables can wake without cause, so the caller has to test its
// condition again. A time already past returns without sleeping.
void waitUntil(std::condition_variable& condition, Lock& lock, long long untilMs) {
    if (untilMs == kNever) {
        condition.wait(lock);
        return;
    }
    const long long left = untilMs - monotonicMs();
    if (left > 0) condition.wait_for(lock, std::chrono::milliseconds(left));
}

}  // namespace

AcceptTurns::AcceptTurns(SOCKET listeningSocket, int turnCount, int takeover, int wakeDescriptor)
    : listener(listeningSocket), wake(wakeDescriptor), turns(turnCount), takeoverMs(takeover) {}

AcceptTurns::Turn AcceptTurns::holdLocked() {
    auto free = std::find(slots.begin(), slots.end(), Slot::Free);
    // Computed before the push_back below, which may invalidate the iterator. The three vectors
    // grow together, so one index fits them all.
    const size_t index = static_cast<size_t>(free - slots.begin());
    if (free == slots.end()) {
        slots.push_back(Slot::Free);
        servingSinceMs.push_back(0);
        waiters.push_back(std::make_unique<ConnectionWaiter>(listener, wake));
    }
    slots[index] = Slot::Waiting;
    ++held;
    ++waiting;
    return Turn{static_cast<int>(index), waiters[index].get()};
}

void AcceptTurns::leaveLocked(size_t slot) {
    // Makes repeated calls harmless: heldUp after serving, or giveBack after either, lowers the
    // waiting count only once.
    if (slots[slot] != Slot::Waiting) return;
    slots[slot] = Slot::Serving;
    servingSinceMs[slot] = monotonicMs();
    if (--waiting > 0) return;
    // A deputy already watching wakes by itself when the takeover is due; only one sleeping
    // without that time needs the signal.
    if (deputyPresent && !deputyWatching) {
        deputyWatching = true;
        deputyWake.notify_one();
    }
}

long long AcceptTurns::takeoverDueLocked() const {
    // Every holder serves; the deputy's turn is due once so many of them
    // have served for takeoverMs that fewer than the few are left.
    std::vector<long long> since;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == Slot::Serving) since.push_back(servingSinceMs[i]);
    }
    // take calls this only with held >= turns, so the difference is not negative. With 2 turns, 3
    // holders serving since 100, 400 and 900 and a takeoverMs of 50, index 1 gives 400, so the
    // takeover is due at 450.
    const size_t longServing = static_cast<size_t>(held - turns);
    if (since.size() <= longServing) return monotonicMs();
    std::nth_element(since.begin(), since.begin() + static_cast<long>(longServing), since.end());
    return since[longServing] + takeoverMs;
}

AcceptTurns::Turn AcceptTurns::take(int waitMs) {
    const long long untilMs = waitMs < 0 ? kNever : monotonicMs() + waitMs;
    Lock lock(mutex);
    bool deputy = false;
    Turn turn;
    while (!closed) {
        if (held < turns) {
            turn = holdLocked();
            break;
        }
        // The first worker to find all turns held becomes the deputy and keeps the role until it
        // leaves take.
        if (!deputyPresent) deputyPresent = deputy = true;
        if (deputy && waiting == 0) {
            const long long dueMs = takeoverDueLocked();
            if (monotonicMs() >= dueMs) {
                turn = holdLocked();
                break;
            }
            deputyWatching = true;
            waitUntil(deputyWake, lock, std::min(untilMs, dueMs));
        } else {
            if (deputy) deputyWatching = false;
            if (monotonicMs() >= untilMs) break;
            waitUntil(deputy ? deputyWake : followerWake, lock, untilMs);
        }
        if (monotonicMs() >= untilMs && !(deputy && waiting == 0)) break;
    }
    if (deputy) {
        // Somebody else watches from now on.
        deputyPresent = deputyWatching = false;
        followerWake.notify_one();
    }
    return turn;
}

void AcceptTurns::serving(const Turn& turn) {
    std::lock_guard<std::mutex> lock(mutex);
    leaveLocked(static_cast<size_t>(turn.slot));
}

void AcceptTurns::heldUp(const Turn& turn) {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t slot = static_cast<size_t>(turn.slot);
    leaveLocked(slot);
    // Backdated so that takeoverDueLocked counts this holder as long serving right now. It must
    // follow leaveLocked, which sets the time to the present.
    servingSinceMs[slot] = monotonicMs() - takeoverMs;
    // The deputy may be asleep until the takeover it expected.
    deputyWake.notify_one();
}

void AcceptTurns::giveBack(const Turn& turn) {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t slot = static_cast<size_t>(turn.slot);
    // Also covers a holder that gives up without having accepted a connection and still counts as
    // waiting.
    leaveLocked(slot);
    slots[slot] = Slot::Free;
    --held;
}

void AcceptTurns::handOn() {
    std::lock_guard<std::mutex> lock(mutex);
    // The deputy sleeps apart; either may take the turn, the other sleeps on.
    followerWake.notify_one();
    deputyWake.notify_one();
}

void AcceptTurns::close() {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so a worker between its test of closed and its sleep cannot miss the
    // wake-up.
    closed = true;
    followerWake.notify_all();
    deputyWake.notify_all();
}
