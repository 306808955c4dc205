#pragma once
// Whether the agent is shutting down: every loop of the agent asks on each
// pass. The program's host (the application object) installs the question
// when it is made; until then, and without a host, the answer is yes, so a
// process that runs no agent (install, remove) never waits in a loop.
using ShutdownQuery = bool (*)();

void setShutdownQuery(ShutdownQuery query);
bool shutdownRequested();
