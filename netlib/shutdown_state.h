#pragma once
// Whether the agent is shutting down: every loop of the agent asks on each
// pass. The program's host (the application object) installs the question
// when it is made; until then, and without a host, the answer is yes, so a
// process that runs no agent (install, remove) never waits in a loop.
#include "platform/events.h"

using ShutdownQuery = bool (*)();
// The host's way of telling the shutdown to threads that sleep on sockets.
using ShutdownSignal = EventDescriptor (*)();

void setShutdownQuery(ShutdownQuery query);
void setShutdownSignal(ShutdownSignal signal);
bool shutdownRequested();
// Readable once the shutdown has been requested: a wait on sockets that also
// watches it ends at once then. None (-1) without a host that offers one;
// such a wait ends when the socket library shuts down.
EventDescriptor shutdownSignal();
