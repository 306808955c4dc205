#pragma once
// "startStreamServer": another agent's streaming test asks this agent for a
// paced stream toward the asking address. The answer is raw text: the id of
// the stream's result, CR LF, "OK", CR LF; or "0" and CR LF when refused.
#include "agent/web/command.h"

class HttpServer;
class StreamServer;

class StartStreamServerCommand : public Command {
public:
    StartStreamServerCommand() : Command("startStreamServer") { sendHeaders = false; }
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

protected:
    // A server for a request within the ranges the run commands allow, else nullptr.
    virtual StreamServer* makeServer(const HttpConnection& request, const Parameters& params) const;
};

// The streaming test's URL commands.
void registerStreamingCommands(HttpServer& server);
