/*
 * Keeps the registry of URL commands and plug-in forms, and lends the listening socket to the
 * workers that accept and serve connections. The constructor registers commands first, scans the
 * plug-ins second and publishes the instance last. Run opens the socket if Listen has not, then
 * blocks until serving ends.
 */
#include "agent/web/http_server.h"

#include <atomic>

#include "agent/web/command.h"
#include "netlib/socket.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"

namespace {
std::atomic<HttpServer*> instance{nullptr};
}  // namespace

// Members initialise in declaration order, and pluginsDir and webRootRealPath both read htdocsDir,
// so it must stay declared before them.
HttpServer::HttpServer(int serverPort, const std::string& installDir, const CommandRegistration& registerCommands)
    : htdocsDir(installDir + "htdocs"),
      pluginsDir(joinPath(htdocsDir, "plugins")),
      webRootRealPath(resolvedPath(htdocsDir)),
      port(serverPort),
      limits(defaultServerLimits()) {
    // The registration may hand over the plug-in catalogue, without which the scan below loads
    // nothing.
    if (registerCommands) registerCommands(*this);
    loadPlugins();
    char name[100];
    if (sockGetHostName(name, sizeof name) == 0) {
        hostName = name;
        in_addr address;
        if (sockLookupHost(name, &address) == 0) ipAddress = sockAddressText(address);
    } else {
        hostName = "(unknown)";
        ipAddress = "127.0.0.1";
    }
    startTime = time(nullptr);
    instance = this;
}

HttpServer::~HttpServer() {
    HttpServer* self = this;
    // Clears the pointer only while it still names this server, so one published later stays.
    instance.compare_exchange_strong(self, nullptr);
    for (auto& entry : commands) delete entry.second;
}

HttpServer* HttpServer::getInstance() { return instance; }

void HttpServer::addCommand(Command* command) {
    // On a duplicate name the map is unchanged and the rejected list owns the command; the
    // destructor deletes those in the map.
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
    // Name order keeps plug-ins of equal menu order in their places from one start to the next.
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory) loadPluginDirectory(joinPath(pluginsDir, entry.name));
    }
}

void HttpServer::loadPluginDirectory(const std::string& dir) {
    if (plugins) plugins->loadDirectory(*this, dir);
}

void HttpServer::Listen() {
    if (listener) return;
    auto opened = std::make_unique<TimeoutSocket>(false, kAcceptTimeoutMs, -1);
    // The listener is stored only after this succeeds, so a throw leaves it null and Listen can be
    // tried again.
    opened->Listen(port);
    port = opened->port;
    listener = std::move(opened);
}

void HttpServer::Run() {
    Listen();
    RequestWorkers workers(listener->sock, port, limits);
    workers.serve();
    // The workers use this socket without owning it, so it is closed only after serve has
    // returned.
    listener->Close();
}
