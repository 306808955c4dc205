#pragma once
// The settings page (authentication, login, the sample plug-in flag) and
// the command its form goes to.
#include "agent/web/command.h"

class HttpServer;

class SettingsCommand : public Command {
public:
    SettingsCommand();
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};

class RunSettingsCommand : public Command {
public:
    RunSettingsCommand();
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
    void showRedirect(HttpConnection& request, Buffer& out);
};

// Registers the two commands above.
void registerSettingsCommands(HttpServer& server);
