#include "agent/web/http_server.h"

#include <arpa/inet.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "agent/core/agent_log.h"
#include "agent/core/performance_agent.h"
#include "agent/plugins/action_form.h"
#include "agent/results/cancel_commands.h"
#include "agent/results/results_commands.h"
#include "agent/results/show_status_command.h"
#include "agent/results/status_command.h"
#include "agent/web/command.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_request.h"
#include "agent/web/settings_commands.h"
#include "netlib/socket.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace {
std::atomic<HttpServer*> instance{nullptr};
const int kAcceptTimeoutMs = 5000;
}  // namespace

HttpServer::HttpServer(int serverPort, const std::string& installDir)
    : htdocsDir(installDir + "htdocs"), pluginsDir(joinPath(htdocsDir, "plugins")), port(serverPort) {
    registerBuiltInCommands();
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

void HttpServer::addForm(ActionForm* form) {
    forms.push_back(form);
    addCommand(form);
    addCommand(form->createRunner());
}

ActionForm* HttpServer::findForm(const std::string& name) const {
    for (ActionForm* form : forms) {
        if (form->getName() == name) return form;
    }
    return nullptr;
}

std::string HttpServer::makeTestMenu() {
    std::vector<ActionForm*> shown;
    for (ActionForm* form : forms) {
        if (!form->isInvisible()) shown.push_back(form);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const ActionForm* a, const ActionForm* b) { return a->menuOrder < b->menuOrder; });
    std::string rows;
    for (size_t i = 0; i < shown.size(); ++i) {
        ActionForm& form = *shown[i];
        form.menuIndex = static_cast<int>(i);
        rows += "\n<tr><td style=\"margin:6 8; \" nowrap>\n    <input type=RADIO name=\"testType\" value=\"" +
                htmlEscape(form.getName()) + "\"" + form.getActionCheckedTag() + "><b>" + form.getMenu() +
                "</b></td>\n    <td style=\"margin:6 8; \" nowrap><i>" + form.getMenuHelp() + "</i></td></tr>\n";
    }
    return rows;
}

// The built-in commands in their fixed order: the start and test-choice
// pages, the three tests, the agent-to-agent commands, results, status,
// the test forms, settings, cancelling and the debug page.
void HttpServer::registerBuiltInCommands() {
    addCommand(new StatusCommand);
    addCommand(new ShowResultsCommand);
    addCommand(new ShowStatusCommand);
    addCommand(new RunSettingsCommand);
    addCommand(new SettingsCommand);
    addCommand(new CancelCommand);
    addCommand(new CancelTestCommand);
    addCommand(new ShowDebugCommand);
}

namespace {
// The entries of a folder in name order, so that plug-ins of equal menu order
// keep the same places from one start to the next.
std::vector<DirectoryEntry> sortedEntries(const std::string& dir) {
    std::vector<DirectoryEntry> entries;
    listDirectory(dir, entries);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
}
}  // namespace

void HttpServer::loadPlugins() {
    for (const DirectoryEntry& entry : sortedEntries(pluginsDir)) {
        if (entry.isDirectory) loadPluginDirectory(joinPath(pluginsDir, entry.name));
    }
}

void HttpServer::loadPluginDirectory(const std::string& dir) {
    const std::string suffix = ".conf";
    for (const DirectoryEntry& entry : sortedEntries(dir)) {
        const std::string& file = entry.name;
        if (entry.isDirectory || file.size() < suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string shortName = file.substr(0, 499);
        auto form = std::make_unique<ActionForm>(shortName.substr(0, shortName.rfind('.')), joinPath(dir, file), dir);
        const std::string errors = form->getErrors();
        if (errors.empty()) {
            addForm(form.release());
        } else {
            agentLog().append(errors);
            printf("Failed to register form %s, errors=%s\n", form->getName().c_str(), errors.c_str());
        }
    }
}

void HttpServer::Run() {
    TimeoutSocket listener(false, kAcceptTimeoutMs, -1);
    listener.Listen(port);
    while (!PerformanceAgent::isShuttingDown()) {
        int accepted = listener.Accept();
        if (PerformanceAgent::isShuttingDown()) {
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
            if (isForcedStop()) throw;  // a forced stop must finish unwinding
            if (!request) sockClose(accepted);
        }
    }
    listener.Close();
}
