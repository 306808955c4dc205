#pragma once
// The agent's web server: the accept loop on the control port, the registry
// of URL commands, the plug-in forms, and the names used in URLs.
#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ActionForm;
class Buffer;
class Command;
class HttpConnection;
class Parameters;

class HttpServer {
public:
    HttpServer(int port, const std::string& installDir);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    static HttpServer* getInstance();
    // Accepts connections until the agent shuts down.
    void Run();

    // The first registration of a name stays; a later one is kept alive unregistered.
    void addCommand(Command* command);
    Command* findCommand(const std::string& name) const;
    // The command's result, or 1 when no command has that name.
    int runCommand(const std::string& name, HttpConnection& request, Parameters& params, Buffer& out);
    // Registers the plug-in's form and its run command; the form is owned through the registry.
    void addForm(ActionForm* form);
    // The first plug-in form of that name, or nullptr.
    ActionForm* findForm(const std::string& name) const;
    // The plug-in rows of the first page's test menu: the visible plug-ins by
    // menu order, ties in the order found; each form learns its menu position.
    std::string makeTestMenu();

    std::string getHostName() const { return hostName; }
    std::string getIpAddress() const { return ipAddress; }
    int getPort() const { return port; }
    const std::string& getHtdocsDir() const { return htdocsDir; }
    time_t getStartTime() const { return startTime; }

    void loadPlugins();
    void loadPluginDirectory(const std::string& dir);

private:
    void registerBuiltInCommands();

    std::string htdocsDir;
    std::string pluginsDir;
    int port;
    std::string hostName;
    std::string ipAddress;
    std::map<std::string, Command*> commands;
    std::vector<std::unique_ptr<Command>> rejected;  // duplicates, kept while forms refer to them
    time_t startTime = 0;
    std::vector<ActionForm*> forms;
};
