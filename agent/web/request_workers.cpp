#include "agent/web/request_workers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string.h>

#include "agent/web/accept_turns.h"
#include "agent/web/http_request.h"
#include "agent/web/peer_limit.h"
#include "netlib/agent_log.h"
#include "netlib/shutdown_state.h"
#include "platform/deadline.h"
#include "platform/paths.h"
#include "platform/startup.h"
#include "platform/threads.h"

namespace {

const int kMostConnections = 4096;
// Descriptors kept for everything else: tests, plug-in pipes, files.
const int kReservedDescriptors = 256;
// Large, so that the few ended threads' stacks the system keeps for reuse
// are all it keeps: each would keep some of its memory with the process.
const size_t kWorkerStack = 2 * 1024 * 1024;
// Workers waiting for connections that stay however long the server is idle.
const int kIdleWorkersKept = 4;
const int kAcceptBackOffMs = 100;
// Workers that take connections in turn while none of them is held up: two
// processors' worth of requests, more than one nginx worker serves.
const int kAcceptTurns = 2;
// How long nobody may wait on the listening socket before one more worker does.
const int kTakeoverMs = 2;
// Waits without a time limit: the shutdown, a connection or a turn ends them.
const int kNoTimeLimit = -1;
// How long the end of serve waits for workers still serving a request.
const int kWorkersEndWaitMs = 15000;

const char* const kRefusal = "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\n\r\n";

}  // namespace

ServerLimits defaultServerLimits() {
    ServerLimits limits;
    // Each worker holds its connection and, while it serves, a file or the like.
    limits.maxConnections = std::clamp((descriptorLimit() - kReservedDescriptors) / 2, 16, kMostConnections);
    // So that others still get in while one client holds all it may.
    limits.maxConnectionsPerPeer = limits.maxConnections / 2;
    return limits;
}

struct RequestWorkers::Shared {
    Shared(SOCKET socket, int serverPort, const ServerLimits& serverLimits)
        : listener(socket), port(serverPort), limits(serverLimits), peers(serverLimits.maxConnectionsPerPeer) {}

    const SOCKET listener;
    // Wakes the workers waiting on the listening socket when the agent shuts down.
    const EventDescriptor shutdown = shutdownSignal();
    AcceptTurns turns{listener, kAcceptTurns, kTakeoverMs, shutdown.get()};
    const int port;
    const ServerLimits limits;
    PeerLimit peers;

    std::atomic<int> waiting{0};  // for a connection
    std::atomic<int> starting{0};  // started, not yet waiting: on a busy machine this may take a while
    std::atomic<bool> closing{false};
    std::atomic<bool> reportedAcceptFailure{false};
    std::atomic<bool> reportedRefusal{false};

    std::mutex mutex;  // guards workers
    int workers = 0;   // running, the thread in serve included
};

namespace {

using Shared = RequestWorkers::Shared;

void workerLoop(const std::shared_ptr<Shared>& shared, bool mayRetire);

// Counts the thread as a worker for as long as it runs its loop, even when a
// forced stop unwinds it.
class WorkerCount {
public:
    explicit WorkerCount(Shared& shared) : shared(shared) {}
    ~WorkerCount() {
        std::lock_guard<std::mutex> lock(shared.mutex);
        --shared.workers;
    }

private:
    Shared& shared;
};

// One more worker, when the limit allows: someone must always wait for the next connection.
void startWorker(const std::shared_ptr<Shared>& shared) {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->workers >= shared->limits.maxConnections) return;
        ++shared->workers;
    }
    ++shared->starting;
    bool started = startDetachedThread(
        [shared] {
            WorkerCount count(*shared);
            --shared->starting;
            workerLoop(shared, true);
        },
        kWorkerStack);
    if (started) return;
    --shared->starting;
    std::lock_guard<std::mutex> lock(shared->mutex);
    --shared->workers;
}

// Writes the line once per server: a client can make these failures repeat.
void reportOnce(std::atomic<bool>& reported, const std::string& line) {
    if (!reported.exchange(true)) agentLog().append(line);
}

void serveConnection(Shared& shared, SOCKET s, const sockaddr_in& peer, const AcceptTurns::Turn& turn) {
    const uint32_t address = peer.sin_addr.s_addr;
    const PeerLimit::Slot slot = shared.peers.take(address);
    if (!slot) {
        sockSend(s, kRefusal, static_cast<int>(strlen(kRefusal)));
        sockClose(s);
        reportOnce(shared.reportedRefusal, "A client holds " + std::to_string(shared.limits.maxConnectionsPerPeer) +
                                               " connections; its further connections are refused while it does.\n");
        return;
    }
    HttpRequest* request = nullptr;
    try {
        request = new HttpRequest(s, shared.port, &peer);
        // A client still sending its request must not hold up the connections behind it.
        request->waitingOnClient = [&shared, &turn] { shared.turns.heldUp(turn); };
        request->RunHere();
    } catch (const std::runtime_error& e) {
        if (!request) sockClose(s);
        agentLog().write("Caught runtime exception: ", e.what(), "\n");
        agentLog().write("HttpServer::Run(), File ", baseName(__FILE__), " at line ", __LINE__, "\n");
    } catch (...) {
        rethrowIfForcedStop();
        if (!request) sockClose(s);
    }
}

// Takes the next connection with a turn: out of the listen queue at once, or
// after waiting up to waitMs for one. INVALID_SOCKET without; ready tells
// whether the wait saw a connection come (or the shutdown).
SOCKET acceptWithTurn(Shared& shared, const AcceptTurns::Turn& turn, int waitMs, sockaddr_in& peer, int& ready) {
    SOCKET s = sockAccept(shared.listener, &peer);
    int error = s == INVALID_SOCKET ? wsaGetLastError() : 0;
    ready = 1;
    if (s == INVALID_SOCKET && error == WSAEWOULDBLOCK) {
        ready = turn.waiter->wait(waitMs);
        if (ready < 0) error = wsaGetLastError();
        if (ready > 0 && !shared.closing) {
            s = sockAccept(shared.listener, &peer);
            if (s == INVALID_SOCKET) error = wsaGetLastError();
        }
    }
    if (s == INVALID_SOCKET && wsaIsOutOfResources(error)) {
        reportOnce(shared.reportedAcceptFailure, "Accept failed for lack of descriptors or memory (error " +
                                                     std::to_string(error) +
                                                     "); the web server pauses briefly before each new try.\n");
        Sleep(kAcceptBackOffMs);
    }
    return s;
}

// Gives the turn back however the worker leaves it, a forced stop included.
class HeldTurn {
public:
    HeldTurn(AcceptTurns& turns, const AcceptTurns::Turn& turn) : turns(turns), turn(turn) {}
    ~HeldTurn() {
        if (turn) turns.giveBack(turn);
    }
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;

private:
    AcceptTurns& turns;
    const AcceptTurns::Turn turn;
};

// However a worker leaves its loop (a forced stop included), a sleeping one
// takes the turn it gave back.
class LeavingWorker {
public:
    explicit LeavingWorker(AcceptTurns& turns) : turns(turns) {}
    ~LeavingWorker() { turns.handOn(); }
    LeavingWorker(const LeavingWorker&) = delete;
    LeavingWorker& operator=(const LeavingWorker&) = delete;

private:
    AcceptTurns& turns;
};

// The end of the server, seen by one worker, wakes all the others.
void closeServer(Shared& shared) {
    shared.closing = true;
    shared.turns.close();
}

void workerLoop(const std::shared_ptr<Shared>& shared, bool mayRetire) {
    LeavingWorker leaving(shared->turns);
    long long idleSinceMs = monotonicMs();
    while (!shared->closing) {
        // A worker beyond those an idle server keeps waits an accept time-out
        // at most, then goes; the kept ones sleep until something happens.
        const int othersAlreadyWaiting = shared->waiting++;
        const bool spare = mayRetire && othersAlreadyWaiting >= kIdleWorkersKept;
        const auto waitMs = [&] {
            return spare ? static_cast<int>(std::max(0LL, idleSinceMs + kAcceptTimeoutMs - monotonicMs()))
                         : kNoTimeLimit;
        };
        sockaddr_in peer{};
        SOCKET s = INVALID_SOCKET;
        int ready = 0;
        const AcceptTurns::Turn turn = shared->turns.take(waitMs());
        HeldTurn held(shared->turns, turn);
        if (turn) s = acceptWithTurn(*shared, turn, waitMs(), peer, ready);
        const int othersWaiting = --shared->waiting;
        if (s == INVALID_SOCKET) {
            if (shared->closing || shutdownRequested()) {
                closeServer(*shared);
                return;
            }
            // A connection came, for this worker or another: not idle.
            if (ready != 0) idleSinceMs = monotonicMs();
            if (monotonicMs() - idleSinceMs < kAcceptTimeoutMs) continue;
            // A whole accept time-out without a connection, while enough others wait too.
            if (mayRetire && othersWaiting >= kIdleWorkersKept) {
                releaseFreeMemory();
                return;
            }
            idleSinceMs = monotonicMs();
            continue;
        }
        shared->turns.serving(turn);
        if (shutdownRequested()) {
            sockClose(s);
            closeServer(*shared);
            return;
        }
        // A worker still starting will wait soon enough: one more would pile up threads.
        if (othersWaiting == 0 && shared->starting == 0) startWorker(shared);
        serveConnection(*shared, s, peer, turn);
        idleSinceMs = monotonicMs();
    }
}

}  // namespace

RequestWorkers::RequestWorkers(SOCKET listener, int port, const ServerLimits& limits)
    : shared(std::make_shared<Shared>(listener, port, limits)) {
    // The workers wait for connections in their waiters; accept itself never waits.
    sockSetNonBlocking(listener, true);
    // A worker then finds the request there and need not sleep again to wait for it.
    sockSetDeferAccept(listener, 1);
}

RequestWorkers::~RequestWorkers() = default;

void RequestWorkers::serve() {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->workers;
    }
    {
        WorkerCount count(*shared);
        workerLoop(shared, false);
    }
    closeServer(*shared);
    const Deadline deadline(kWorkersEndWaitMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Nobody may still wait on the listening socket when it closes.
            if (shared->waiting == 0 && (shared->workers == 0 || deadline.passed())) return;
        }
        Sleep(10);
    }
}
