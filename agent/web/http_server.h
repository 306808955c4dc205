#pragma once
// The agent's web server: the accept loop on the control port, the registry
// of URL commands, the plug-in forms, and the names used in URLs.
#include <time.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/web/plugin_catalog.h"
#include "agent/web/request_workers.h"

class Buffer;
class Command;
class TimeoutSocket;
class HttpConnection;
class Parameters;

class HttpServer {
public:
    // Registers the server's URL commands. It runs inside the constructor,
    // before the plug-in scan, so no plug-in can take a built-in command's name.
    using CommandRegistration = std::function<void(HttpServer&)>;

    HttpServer(int port, const std::string& installDir, const CommandRegistration& registerCommands = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    static HttpServer* getInstance();
    // Opens the listening socket (port 0 lets the system choose; getPort then
    // tells which). Throws SocketException when it cannot.
    void Listen();
    // Accepts and serves connections until the agent shuts down; listens
    // first when Listen has not been called.
    void Run();
    // The request deadline and the connection limits; set before Run.
    void setLimits(const ServerLimits& serverLimits) { limits = serverLimits; }
    const ServerLimits& getLimits() const { return limits; }

    // The first registration of a name stays; a later one is kept alive unregistered.
    void addCommand(Command* command);
    Command* findCommand(const std::string& name) const;
    // The command's result, or 1 when no command has that name.
    int runCommand(const std::string& name, HttpConnection& request, Parameters& params, Buffer& out);
    // The plug-in tests, kept by the catalogue that the command registration
    // hands over; without one there are none.
    void setPluginCatalog(std::unique_ptr<PluginCatalog> catalog);
    ActionForm* findForm(const std::string& name) const;
    // The plug-in rows of the first page's test menu.
    std::string makeTestMenu();

    std::string getHostName() const { return hostName; }
    std::string getIpAddress() const { return ipAddress; }
    int getPort() const { return port; }
    const std::string& getHtdocsDir() const { return htdocsDir; }
    // The web root with its links resolved: files are served only from inside it.
    const std::string& getWebRootRealPath() const { return webRootRealPath; }
    time_t getStartTime() const { return startTime; }

    void loadPlugins();
    void loadPluginDirectory(const std::string& dir);

private:
    std::string htdocsDir;
    std::string pluginsDir;
    std::string webRootRealPath;
    std::atomic<int> port;
    std::unique_ptr<TimeoutSocket> listener;
    ServerLimits limits;
    std::string hostName;
    std::string ipAddress;
    std::map<std::string, Command*> commands;
    std::vector<std::unique_ptr<Command>> rejected;  // duplicates, kept while forms refer to them
    time_t startTime = 0;
    std::unique_ptr<PluginCatalog> plugins;
};
