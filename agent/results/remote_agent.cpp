/*
 * Finds another agent by connecting to the candidate ports of its host and sending a status
 * request to the ones that accept, then keeps what the reply says. locate starts from the cache,
 * can have a cached agent confirmed through askAgain, and falls back on search.
 * checkRemoteComputer goes to search directly and fills the cache when the agent is usable. One
 * mutex guards two maps: the agents remembered for reuse and, for a few seconds, those whose
 * computer gave no sign of life.
 */
#include "agent/results/remote_agent.h"

#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "agent/core/candidate_ports.h"
#include "agent/core/performance_agent.h"
#include "agent/results/request.h"
#include "agent/web/html_entities.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"
#include "platform/deadline.h"
#include "platform/sockets.h"
#include "platform/threads.h"

const char* const kCheckPowerAndFirewall =
    "Check that it is switched on and that a firewall lets the Velmo ports through.";

namespace {

// How long the candidate ports of one search may take to connect. They are
// tried at once, so a computer that drops packets costs this once.
const int kSearchMs = 7000;
// A status reply that begins as the search time runs out still gets this long.
const int kLastReplyMs = 1000;
// How long a cached agent may take to answer on its control port before it
// is searched for again (which then has its own kSearchMs).
const int kConfirmMs = 2000;
// A computer that did not answer is not searched again for this long: the run
// command's checks and the test it starts would each wait for it otherwise.
const int kSilentKeptMs = 5000;

// Keeps the agent object of the failed search, so that later callers read the same reach() from it
// without any network traffic.
struct SilentHost {
    std::shared_ptr<RemoteAgent> agent;
    Deadline until;
};

// The keys are host texts as given, so two spellings of one computer have separate entries. The
// mutex is held for work on the maps only, not while an agent is being asked, so a slow computer
// does not block lookups of others.
struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<RemoteAgent>> agents;
    std::map<std::string, SilentHost> silent;
};
// Created on first use and never deleted, so a thread still running while the process exits cannot
// meet a destroyed mutex or map.
Cache& cache() {
    static auto* c = new Cache;
    return *c;
}

std::shared_ptr<RemoteAgent> recentlySilent(const std::string& host) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto it = cache().silent.find(host);
    // An expired entry counts as absent but stays in the map until the next noteSilent sweeps it
    // out.
    return it == cache().silent.end() || it->second.until.passed() ? nullptr : it->second.agent;
}

void noteSilent(const std::shared_ptr<RemoteAgent>& agent) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto& silent = cache().silent;
    // Every insertion first drops the expired entries of all hosts, which keeps the map from
    // growing with each name ever tried. erase returns the next iterator, so the loop stays valid.
    for (auto it = silent.begin(); it != silent.end();) it = it->second.until.passed() ? silent.erase(it) : ++it;
    silent.insert_or_assign(agent->getHost(), SilentHost{agent, Deadline(kSilentKeptMs)});
}

}  // namespace

// Before a status reply is taken, version is this agent's own and controlPort the first candidate.
// Both are mere defaults, so look at isResponding before using them.
RemoteAgent::RemoteAgent(const std::string& remoteHost)
    : host(remoteHost), version(PerformanceAgent::getVersion()), controlPort(candidatePorts[0]) {}

RemoteAgent::RemoteAgent(const std::string& remoteHost, in_addr knownAddress, int knownControlPort,
                         std::initializer_list<int> portLines)
    : RemoteAgent(remoteHost) {
    int i = 0;
    for (int port : portLines) {
        // Port lines after the tenth are ignored, and places without a line stay 0.
        if (i < 10) ports[i++] = port;
    }
    controlPort = knownControlPort;
    address = knownAddress;
    found = responding = compatible = computerAnswered = true;
}

bool RemoteAgent::queryStatus() {
    // With found and responding both false, reach() gives NameNotFound whatever computerAnswered
    // holds.
    if (sockLookupHost(host.c_str(), &address) != 0) {
        found = responding = false;
        return false;
    }
    found = true;
    return askCandidatePorts();
}

bool RemoteAgent::askCandidatePorts() {
    std::vector<std::unique_ptr<TimeoutSocket>> sockets;
    std::vector<int> outcomes;
    // All connects are started before any is waited for. The table ends with a 0, and one index
    // ties together a socket, its outcome and its candidate port in the loop below.
    for (const int* port = candidatePorts; *port != 0; ++port) {
        sockets.push_back(std::make_unique<TimeoutSocket>(false, kAgentRequestTimeoutMs, -1));
        outcomes.push_back(sockets.back()->startConnect(address, *port));
    }
    // Waiting for the ports in table order costs no more than the slowest
    // one: the later connects go on meanwhile.
    const Deadline deadline(kSearchMs);
    // One deadline covers all ports: when the first takes 3000 ms to fail, the second is given the
    // remaining 4000 ms, not a new 7000.
    for (size_t i = 0; i < sockets.size(); ++i) {
        const int outcome =
            outcomes[i] == WSAEWOULDBLOCK ? sockets[i]->finishConnect(deadline.remainingMs()) : outcomes[i];
        // A refusal shows that the computer is up. The flag stays set when other ports time out,
        // which is how reach() tells NoAgent from NoAnswer.
        if (outcome == WSAECONNREFUSED) computerAnswered = true;
        if (outcome != 0) continue;
        computerAnswered = true;
        Request request(address, candidatePorts[i], "status", std::max(deadline.remainingMs(), kLastReplyMs));
        // Nothing sent, or an exception before any reply was kept, passes the turn to the next
        // port. An empty reply counts as length 1 and is accepted; its ports stay 0, which
        // checkRemoteComputer reports.
        if (request.askOn(*sockets[i]) <= 0) continue;
        takeStatus(candidatePorts[i], request.getResponse());
        return true;
    }
    return false;
}

void RemoteAgent::takeStatus(int port, Buffer& reply) {
    const char* line = reply.getLine();
    version = line ? line : "";
    line = reply.getLine();
    secondLine = line ? line : "";
    // The port lines are taken by position (bandwidth, stream, reflector, ...),
    // so a port of 0 does not hide the ones after it.
    for (int i = 0; i < 10; ++i) {
        line = reply.getLine();
        if (!line || *line == '\0') break;
        ports[i] = atoi(line);
    }
    controlPort = port;
    responding = compatible = true;
}

int RemoteAgent::getPort(int index) const { return index >= 0 && index < 10 ? ports[index] : -1; }

// The order of the tests matters: responding outranks the other flags, and computerAnswered says
// something only once the name was found.
Reach RemoteAgent::reach() const {
    if (responding) return Reach::Answered;
    if (!found) return Reach::NameNotFound;
    return computerAnswered ? Reach::NoAgent : Reach::NoAnswer;
}

// Host text and version are not compared, so one agent reached under two names is the same.
bool RemoteAgent::sameAs(const RemoteAgent& other) const {
    return address.s_addr == other.address.s_addr && controlPort == other.controlPort &&
           std::equal(std::begin(ports), std::end(ports), std::begin(other.ports));
}

std::shared_ptr<RemoteAgent> RemoteAgent::find(const std::string& remoteHost) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto it = cache().agents.find(remoteHost);
    return it == cache().agents.end() ? nullptr : it->second;
}

void RemoteAgent::remember(const std::shared_ptr<RemoteAgent>& agent) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().agents[agent->host] = agent;
}

void RemoteAgent::forget(const std::shared_ptr<RemoteAgent>& agent) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto it = cache().agents.find(agent->host);
    // Compares pointers, not contents: a thread whose agent went silent must not drop the newer
    // one that another thread remembered meanwhile.
    if (it != cache().agents.end() && it->second == agent) cache().agents.erase(it);
}

std::shared_ptr<RemoteAgent> RemoteAgent::search(const std::string& remoteHost) {
    if (std::shared_ptr<RemoteAgent> silent = recentlySilent(remoteHost)) return silent;
    auto agent = std::make_shared<RemoteAgent>(remoteHost);
    agent->queryStatus();
    // Only NoAnswer is noted. An unknown name or a refused connection is tried anew at the next
    // call, so an agent just started is found at once.
    if (agent->reach() == Reach::NoAnswer) noteSilent(agent);
    return agent;
}

// Asks the known address and port without a name lookup. The reply goes into a new object, because
// other threads may hold this one and read it without a lock.
std::shared_ptr<RemoteAgent> RemoteAgent::askAgain() const {
    Request request(address, controlPort, "status", kConfirmMs);
    if (request.ask() <= 0) return nullptr;
    auto agent = std::make_shared<RemoteAgent>(host);
    agent->address = address;
    agent->found = agent->computerAnswered = true;
    agent->takeStatus(controlPort, request.getResponse());
    return agent;
}

std::shared_ptr<RemoteAgent> RemoteAgent::locate(const std::string& remoteHost, bool confirm) {
    if (std::shared_ptr<RemoteAgent> cached = find(remoteHost)) {
        if (!confirm) return cached;
        if (std::shared_ptr<RemoteAgent> fresh = cached->askAgain()) {
            remember(fresh);  // with the ports it names now
            return fresh;
        }
        // Dropped before the search, so that a failed search leaves no dead agent for callers that
        // do not confirm.
        forget(cached);
    }
    std::shared_ptr<RemoteAgent> agent = search(remoteHost);
    // An agent that did not respond is still returned, never nullptr, but not cached here; callers
    // must check it.
    if (agent->isResponding()) remember(agent);
    return agent;
}

// port keeps the caller's value unless an agent responded.
Reach RemoteAgent::findControlPort(const std::string& remoteHost, int& port) {
    std::shared_ptr<RemoteAgent> agent = locate(remoteHost, false);
    if (agent->isResponding()) port = agent->controlPort;
    return agent->reach();
}

// Does not consult the cached agents, so the form is checked against the computer as it is now,
// except that a host noted silent within kSilentKeptMs is not asked again.
std::string RemoteAgent::checkRemoteComputer(const std::string& remoteHost, int& port) {
    port = 0;
    std::string message;
    std::shared_ptr<RemoteAgent> agent;
    try {
        agent = search(remoteHost);
        switch (agent->reach()) {
            case Reach::NameNotFound:
                message = "<p>Sorry, but Velmo could not find another computer named " + htmlEscape(remoteHost) +
                          ".</p>";
                break;
            case Reach::NoAgent:
                message = "Sorry, but Velmo could not establish communication with another Velmo at that address.</p>";
                break;
            case Reach::NoAnswer:
                message = std::string("<p>Sorry, but the remote computer did not answer. ") + kCheckPowerAndFirewall +
                          "</p>";
                break;
            case Reach::Answered:
                if (agent->getPort(0) < 1) {
                    message =
                        "<p>Sorry, but the Velmo agent you specified did not respond properly and cannot be used.</p>";
                }
                break;
        }
    } catch (const SocketException& e) {
        message = "<p>Sorry, but the remote computer is either unreachable or does not have Velmo(tm) installed."
                  "(Error message: " + e.getMessage() + ")</p>";
    } catch (const std::runtime_error& e) {
        message = std::string("<P>Sorry, but Velmo caught an unexpected runtime exception: ") + e.what() + "</P>";
    } catch (...) {
        // Comes first in the handler, so that a forced stop of the thread goes on instead of
        // ending as a message.
        rethrowIfForcedStop();
        message = "<p>Sorry, but Velmo had an unexpected problem communicating with remote computer</p>";
    }
    // An empty message means agent is set: it is null only when search threw, and each handler
    // writes a message.
    if (message.empty()) {
        port = agent->controlPort;
        remember(agent);
    }
    return message;
}
