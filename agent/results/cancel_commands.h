#pragma once
// Cancelling a test: the Cancel link of a results page, and the request with
// which another agent stops the stream it asked this agent to send.
#include "agent/web/command.h"

// "cancel": answers one raw line, "OK" or "FAILED", without headers.
class CancelCommand : public Command {
public:
    CancelCommand() : Command("cancel") { sendHeaders = false; }
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};

// "cancelCommand": cancels, then sends the browser back to the results page.
class CancelTestCommand : public Command {
public:
    CancelTestCommand() : Command("cancelCommand") { startsOrChanges = true; }
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};
