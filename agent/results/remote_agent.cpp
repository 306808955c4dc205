#include "agent/results/remote_agent.h"

#include <stdlib.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "agent/core/candidate_ports.h"
#include "agent/core/performance_agent.h"
#include "agent/results/request.h"
#include "netlib/socket_exception.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace {

struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<RemoteAgent>> agents;
};
Cache& cache() {
    static auto* c = new Cache;
    return *c;
}

}  // namespace

RemoteAgent::RemoteAgent(const std::string& remoteHost)
    : host(remoteHost), version(PerformanceAgent::getVersion()), controlPort(candidatePorts[0]) {}

RemoteAgent::RemoteAgent(const std::string& remoteHost, in_addr knownAddress, int knownControlPort,
                         std::initializer_list<int> portLines)
    : RemoteAgent(remoteHost) {
    int i = 0;
    for (int port : portLines) {
        if (i < 10) ports[i++] = port;
    }
    controlPort = knownControlPort;
    address = knownAddress;
    found = responding = compatible = true;
}

bool RemoteAgent::queryStatus() {
    if (sockLookupHost(host.c_str(), &address) != 0) {
        found = responding = false;
        return false;
    }
    found = true;
    for (const int* port = candidatePorts; *port != 0; ++port) {
        // The address already found: no second lookup per port.
        Request request(address, *port, "status");
        if (request.ask() <= 0) continue;
        parseStatus(request.getResponse());
        controlPort = *port;
        responding = compatible = true;
        return true;
    }
    return false;
}

void RemoteAgent::parseStatus(Buffer& reply) {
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
}

int RemoteAgent::getPort(int index) const { return index >= 0 && index < 10 ? ports[index] : -1; }

std::shared_ptr<RemoteAgent> RemoteAgent::find(const std::string& remoteHost) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto it = cache().agents.find(remoteHost);
    return it == cache().agents.end() ? nullptr : it->second;
}

void RemoteAgent::remember(const std::shared_ptr<RemoteAgent>& agent) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().agents[agent->host] = agent;
}

bool RemoteAgent::findControlPort(const std::string& remoteHost, int& port) {
    if (auto cached = find(remoteHost)) {
        port = cached->controlPort;
        return true;
    }
    auto agent = std::make_shared<RemoteAgent>(remoteHost);
    if (!agent->queryStatus()) return false;
    remember(agent);
    port = agent->controlPort;
    return true;
}

std::string RemoteAgent::checkRemoteComputer(const std::string& remoteHost, int& port) {
    port = 0;
    std::string message;
    auto agent = std::make_shared<RemoteAgent>(remoteHost);
    try {
        agent->queryStatus();
        if (!agent->isResponding()) {
            message = "Sorry, but Velmo could not establish communication with another Velmo at that address.</p>";
        } else if (agent->getPort(0) < 1) {
            message = "<p>Sorry, but the Velmo agent you specified did not respond properly and cannot be used.</p>";
        }
    } catch (const SocketException& e) {
        message = "<p>Sorry, but the remote computer is either unreachable or does not have Velmo(tm) installed."
                  "(Error message: " + e.getMessage() + ")</p>";
    } catch (const std::runtime_error& e) {
        message = std::string("<P>Sorry, but Velmo caught an unexpected runtime exception: ") + e.what() + "</P>";
    } catch (...) {
        rethrowIfForcedStop();
        message = "<p>Sorry, but Velmo had an unexpected problem communicating with remote computer</p>";
    }
    if (message.empty()) {
        port = agent->controlPort;
        remember(agent);
    }
    return message;
}
