#pragma once
// A web server running in this process on a port the system chose, with the
// limits a test gives it, and a raw HTTP client for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "agent/web/http_server.h"
#include "ntservice/application.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/state_root.h"
#include "shared/wait_until.h"

class RunningServer {
public:
    // pluginsFrom: a plug-ins folder copied into the web root before the server looks for plug-ins.
    explicit RunningServer(const ServerLimits& limits,
                           const HttpServer::CommandRegistration& registerCommands = nullptr,
                           const std::string& pluginsFrom = "") {
        app.Init();  // the agent runs: no shutdown yet
        wsaStartup();
        char pattern[] = "/tmp/velmo-server-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        folder = pattern;
        makePrivateDirs(folder + "/htdocs");
        if (!pluginsFrom.empty()) {
            std::filesystem::copy(pluginsFrom, folder + "/htdocs/plugins", std::filesystem::copy_options::recursive);
        }
        server = std::make_unique<HttpServer>(0, folder + "/", registerCommands);
        server->setLimits(limits);
        serving = std::thread([this] { server->Run(); });
        waitUntil([this] { return server->getPort() != 0; });
    }
    ~RunningServer() {
        SetEvent(app.runEvent);
        serving.join();
        server.reset();
        removeTree(folder);
    }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    std::string htdocs() const { return folder + "/htdocs/"; }
    int port() const { return server->getPort(); }

    // A connection to the server, or -1.
    int connectToServer() const {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!connectSocket(s)) {
            close(s);
            return -1;
        }
        return s;
    }

    // Connects a socket made earlier: connecting takes no new descriptor.
    bool connectSocket(int s) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // Sends the bytes and reads until the server closes or timeoutMs passes.
    std::string exchange(const std::string& request, int timeoutMs = 10000) const {
        int s = connectToServer();
        if (s < 0) return "no connection";
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply = readAll(s, timeoutMs);
        close(s);
        return reply;
    }

    static std::string readAll(int s, int timeoutMs) {
        std::string reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{s, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[8192];
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            reply.append(chunk, static_cast<size_t>(n));
        }
        return reply;
    }

    CApplication app;
    std::string folder;
    std::unique_ptr<HttpServer> server;
    std::thread serving;
};

// Short limits for tests: a request deadline of deadlineMs.
inline ServerLimits testLimits(int deadlineMs = 1000, int maxConnections = 64, int maxPerPeer = 32) {
    ServerLimits limits;
    limits.requestDeadlineMs = deadlineMs;
    limits.maxConnections = maxConnections;
    limits.maxConnectionsPerPeer = maxPerPeer;
    return limits;
}
