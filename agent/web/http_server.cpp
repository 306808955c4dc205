#include "agent/web/http_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "agent/web/command.h"
#include "agent/web/http_request.h"
#include "netlib/agent_log.h"
#include "netlib/shutdown_state.h"
#include "netlib/socket.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace {
std::atomic<HttpServer*> instance{nullptr};
const int kAcceptTimeoutMs = 5000;
}  // namespace

HttpServer::HttpServer(int serverPort, const std::string& installDir, const CommandRegistration& registerCommands)
    : htdocsDir(installDir + "htdocs"), pluginsDir(joinPath(htdocsDir, "plugins")), port(serverPort) {
    if (registerCommands) registerCommands(*this);
    loadPlugins();
    char name[100];
    if (sockGetHostName(name, sizeof name) == 0) {
        hostName = name;
        in_addr address;
        char dotted[INET_ADDRSTRLEN];
        if (sockLookupHost(name, &address) == 0 && inet_ntop(AF_INET, &address, dotted, sizeof dotted)) {
            ipAddress = dotted;
        }
    } else {
        hostName = "(unknown)";
        ipAddress = "127.0.0.1";
    }
    startTime = time(nullptr);
    instance = this;
}

HttpServer::~HttpServer() {
    HttpServer* self = this;
    instance.compare_exchange_strong(self, nullptr);
    for (auto& entry : commands) delete entry.second;
}

HttpServer* HttpServer::getInstance() { return instance; }

void HttpServer::addCommand(Command* command) {
    if (!commands.emplace(command->getName(), command).second) rejected.emplace_back(command);
}

Command* HttpServer::findCommand(const std::string& name) const {
    auto it = commands.find(name);
    return it == commands.end() ? nullptr : it->second;
}

int HttpServer::runCommand(const std::string& name, HttpConnection& request, Parameters& params, Buffer& out) {
    Command* command = findCommand(name);
    return command ? command->execute(request, params, out) : 1;
}

void HttpServer::setPluginCatalog(std::unique_ptr<PluginCatalog> catalog) { plugins = std::move(catalog); }

ActionForm* HttpServer::findForm(const std::string& name) const { return plugins ? plugins->findForm(name) : nullptr; }

std::string HttpServer::makeTestMenu() { return plugins ? plugins->makeTestMenu() : ""; }

void HttpServer::loadPlugins() {
    std::vector<DirectoryEntry> entries;
    if (!listDirectory(pluginsDir, entries)) return;
    // In name order, so plug-ins of equal menu order keep their places from one start to the next.
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory) loadPluginDirectory(joinPath(pluginsDir, entry.name));
    }
}

void HttpServer::loadPluginDirectory(const std::string& dir) {
    if (plugins) plugins->loadDirectory(*this, dir);
}

void HttpServer::Run() {
    TimeoutSocket listener(false, kAcceptTimeoutMs, -1);
    listener.Listen(port);
    while (!shutdownRequested()) {
        int accepted = listener.Accept();
        if (shutdownRequested()) {
            if (accepted > 0) sockClose(accepted);
            break;
        }
        if (accepted <= 0) continue;
        HttpRequest* request = nullptr;
        try {
            request = new HttpRequest(accepted, port);
            // Without a thread the request object closes the connection as it goes.
            if (!request->Start()) delete request;
        } catch (const std::runtime_error& e) {
            if (!request) sockClose(accepted);
            agentLog().write("Caught runtime exception: ", e.what(), "\n");
            agentLog().write("HttpServer::Run(), File ", baseName(__FILE__), " at line ", __LINE__, "\n");
        } catch (...) {
            rethrowIfForcedStop();
            if (!request) sockClose(accepted);
        }
    }
    listener.Close();
}
