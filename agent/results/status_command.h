#pragma once
// "status": tells another agent this agent's version and test ports, as raw
// text lines without status line or headers.
#include "agent/web/command.h"

class StatusCommand : public Command {
public:
    StatusCommand();
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};
