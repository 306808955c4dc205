#include "agent/web/request_workers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string.h>

#include "agent/web/http_request.h"
#include "agent/web/peer_limit.h"
#include "netlib/agent_log.h"
#include "netlib/shutdown_state.h"
#include "platform/paths.h"
#include "platform/startup.h"
#include "platform/threads.h"

namespace {

const int kMostConnections = 4096;
// Descriptors kept for everything else: tests, plug-in pipes, files.
const int kReservedDescriptors = 256;
const size_t kWorkerStack = 256 * 1024;
// Threads waiting in accept that stay however long the server is idle.
const int kIdleWorkersKept = 4;
const int kAcceptBackOffMs = 100;
// How long the end of serve waits for workers still serving a request.
const int kWorkersEndWaitMs = 15000;

const char* const kRefusal = "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\n\r\n";

}  // namespace

ServerLimits defaultServerLimits() {
    ServerLimits limits;
    limits.maxConnections = std::clamp(descriptorLimit() - kReservedDescriptors, 16, kMostConnections);
    // So that others still get in while one client holds all it may.
    limits.maxConnectionsPerPeer = limits.maxConnections / 2;
    return limits;
}

struct RequestWorkers::Shared {
    Shared(SOCKET socket, int serverPort, const ServerLimits& serverLimits)
        : listener(socket), port(serverPort), limits(serverLimits), peers(serverLimits.maxConnectionsPerPeer) {}

    const SOCKET listener;
    const int port;
    const ServerLimits limits;
    PeerLimit peers;

    std::mutex mutex;  // guards the counts and closing
    std::condition_variable changed;
    int workers = 0;    // running, the thread in serve included
    int accepting = 0;  // waiting in accept
    bool closing = false;
    bool reportedAcceptFailure = false;
    bool reportedRefusal = false;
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
        shared.changed.notify_all();
    }

private:
    Shared& shared;
};

void startWorker(const std::shared_ptr<Shared>& shared) {
    bool started = startDetachedThread(
        [shared] {
            WorkerCount count(*shared);
            workerLoop(shared, true);
        },
        kWorkerStack);
    if (started) return;
    std::lock_guard<std::mutex> lock(shared->mutex);
    --shared->workers;
    shared->changed.notify_all();
}

// Writes the line once per server: a client can make these failures repeat.
void reportOnce(Shared& shared, bool Shared::*reported, const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.*reported) return;
        shared.*reported = true;
    }
    agentLog().append(line);
}

void serveConnection(Shared& shared, SOCKET s, const sockaddr_in& peer) {
    const uint32_t address = peer.sin_addr.s_addr;
    if (!shared.peers.admit(address)) {
        sockSend(s, kRefusal, static_cast<int>(strlen(kRefusal)));
        sockClose(s);
        reportOnce(shared, &Shared::reportedRefusal,
                   "A client holds " + std::to_string(shared.limits.maxConnectionsPerPeer) +
                       " connections; its further connections are refused while it does.\n");
        return;
    }
    struct Release {
        PeerLimit& peers;
        uint32_t address;
        ~Release() { peers.release(address); }
    } release{shared.peers, address};
    HttpRequest* request = nullptr;
    try {
        request = new HttpRequest(s, shared.port);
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

void workerLoop(const std::shared_ptr<Shared>& shared, bool mayRetire) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->closing) return;
            ++shared->accepting;
        }
        sockaddr_in peer{};
        SOCKET s = shutdownRequested() ? INVALID_SOCKET : sockAccept(shared->listener, &peer);
        const int error = s == INVALID_SOCKET ? wsaGetLastError() : 0;
        bool another = false;
        bool retire = false;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            --shared->accepting;
            if (shared->closing) shared->changed.notify_all();
            // Someone must always wait in accept while the limit allows.
            if (s != INVALID_SOCKET && shared->accepting == 0 && !shared->closing &&
                shared->workers < shared->limits.maxConnections) {
                ++shared->workers;
                another = true;
            }
            // An accept that waited its whole time-out, while enough others wait too.
            const bool idle = error == WSAEWOULDBLOCK || error == WSAETIMEDOUT;
            retire = mayRetire && idle && shared->accepting >= kIdleWorkersKept;
        }
        if (another) startWorker(shared);
        if (s == INVALID_SOCKET) {
            if (shutdownRequested() || retire) return;
            if (error == WSAEMFILE || error == WSAENOBUFS) {
                // Retrying at once would spin while the descriptors stay taken.
                reportOnce(*shared, &Shared::reportedAcceptFailure,
                           "Accept failed for lack of descriptors or memory (error " + std::to_string(error) +
                               "); the web server pauses briefly before each new try.\n");
                Sleep(kAcceptBackOffMs);
            }
            continue;
        }
        if (shutdownRequested()) {
            sockClose(s);
            return;
        }
        serveConnection(*shared, s, peer);
    }
}

}  // namespace

RequestWorkers::RequestWorkers(SOCKET listener, int port, const ServerLimits& limits)
    : shared(std::make_shared<Shared>(listener, port, limits)) {}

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
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->closing = true;
    // Wakes the workers that wait in accept.
    sockShutdown(shared->listener);
    shared->changed.wait(lock, [this] { return shared->accepting == 0; });
    shared->changed.wait_for(lock, std::chrono::milliseconds(kWorkersEndWaitMs),
                             [this] { return shared->workers == 0; });
}
