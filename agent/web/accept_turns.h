#pragma once
// Which of the web server's workers take connections. A worker with a turn
// waits on the listening socket, accepts one connection, serves it and gives
// the turn back; only a few turns are given out, and a worker that has served
// takes a free one again at once. So under load the same few workers take
// the connections out of the listen queue one after the other, without
// sleeping in between, and a new connection does not wake an idle thread (and
// another processor with it) each time. The other workers sleep; one of them,
// the deputy, takes a turn beyond the few when nobody waits on the listening
// socket and the holders have been serving for a while, so connections are
// still taken then. A holder that has served that long, or that waits for
// its client to send the rest of the request, no longer counts among the
// few, so slow clients cannot make every later connection wait for the deputy.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sockets.h"

class AcceptTurns {
public:
    // wakeDescriptor: ends the waits on the listening socket when readable (the shutdown).
    AcceptTurns(SOCKET listener, int turns, int takeoverMs, int wakeDescriptor = -1);
    AcceptTurns(const AcceptTurns&) = delete;
    AcceptTurns& operator=(const AcceptTurns&) = delete;

    struct Turn {
        int slot = -1;  // -1: none
        ConnectionWaiter* waiter = nullptr;  // on the listening socket, for this turn alone
        explicit operator bool() const { return slot >= 0; }
    };
    // A turn: at once when fewer than the few are held, else as the deputy
    // once nobody waits on the listening socket and fewer than the few
    // holders have been serving for less than takeoverMs. None after waitMs
    // (< 0: no limit) without one, or once close has been called.
    Turn take(int waitMs);
    // The holder took a connection and serves it: it no longer waits on the
    // listening socket.
    void serving(const Turn& turn);
    // The holder waits for its client to send the rest of the request: it
    // counts as held up at once, without takeoverMs going by first.
    void heldUp(const Turn& turn);
    void giveBack(const Turn& turn);
    // A worker leaves for good: one that sleeps takes its turn at once.
    void handOn();
    // Wakes every worker sleeping for a turn; take then returns none.
    void close();

private:
    enum class Slot { Free, Waiting, Serving };
    Turn holdLocked();
    void leaveLocked(size_t slot);
    // When the deputy may take a turn beyond the few, while nobody waits.
    long long takeoverDueLocked() const;

    const SOCKET listener;
    const int wake;
    const int turns;
    const int takeoverMs;

    std::mutex mutex;  // guards the fields below
    std::condition_variable followerWake;
    std::condition_variable deputyWake;
    std::vector<Slot> slots;
    std::vector<long long> servingSinceMs;  // per slot, while it serves
    std::vector<std::unique_ptr<ConnectionWaiter>> waiters;  // one per slot, kept
    int held = 0;
    int waiting = 0;  // holders waiting on the listening socket
    bool deputyPresent = false;
    bool deputyWatching = false;  // sleeping only until a takeover may be due
    bool closed = false;
};
