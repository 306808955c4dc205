#pragma once
// "showstatus": the agent's version, ports, start time, counters and the
// whole agent log.
#include "agent/web/command.h"

class ShowStatusCommand : public Command {
public:
    ShowStatusCommand();
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};
