#pragma once
// The plug-in tests as the web server sees them. Their forms are built by
// agent/plugins, a folder above this one, so the server reaches them only
// through this interface; the program's assembly hands the catalogue to the
// server while it registers the server's commands.
#include <string>

class ActionForm;
class HttpServer;

class PluginCatalog {
public:
    virtual ~PluginCatalog() = default;
    // Reads one plug-in folder: each accepted form is registered with the
    // server as a command, together with its runner.
    virtual void loadDirectory(HttpServer& server, const std::string& dir) = 0;
    // The first accepted form of exactly that name, or nullptr.
    virtual ActionForm* findForm(const std::string& name) const = 0;
    // The plug-in rows of the first page's test menu.
    virtual std::string makeTestMenu() = 0;
};
