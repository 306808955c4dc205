/*
 * Answers with the status page. execute loads the template into out, gathers the ports, counters
 * and log text in a PageFill, and puts them into out in one step at the end. An exception on the
 * way appends a short notice to out and writes a line to the agent log.
 */
#include "agent/results/show_status_command.h"

#include <stdexcept>

#include "agent/core/page_fill.h"
#include "agent/core/performance_agent.h"
#include "agent/results/test_log.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"
#include "netlib/thread.h"
#include "platform/paths.h"
#include "platform/threads.h"

ShowStatusCommand::ShowStatusCommand() { name = "showstatus"; }

int ShowStatusCommand::execute(HttpConnection&, Parameters&, Buffer& out) {
    try {
        if (!loadPage("status.htm", out)) return 1;
        PerformanceAgent* agent = PerformanceAgent::getInstance();
        TestLog* log = TestLog::instance();
        PageFill fill;
        fill.set("$version", PerformanceAgent::getVersion());
        fill.set("$controlPort", HttpServer::getInstance()->getPort());
        fill.set("$bandwidthPort", agent->serverTcpPort);
        fill.set("$reflectorPort", agent->reflectorUdpPort);
        fill.set("$streamClientPort", agent->streamDestinationUdpPort);
        fill.set("$laststarted", agent->getStartTime());
        fill.set("$notestsrun", agent->numTestsRun.load());
        fill.set("$notestsinprogress", agent->numTestsInProgress.load());
        fill.set("$nohttprequests", agent->numHttpRequests.load());
        fill.set("$nothreads", Thread::numRunning());
        // The log exists only between its create and destroy; outside that time the page shows 0
        // results.
        fill.set("$noresults", log ? log->getResultCount() : 0);
        // Request values reach the agent log: it is shown as text, never as markup.
        fill.set("$messages", htmlEscape(agent->logStream.text()));
        fill.applyTo(out);
        return 1;
    } catch (...) {
        // The handler catches everything, so a forced stop of the thread has to be passed on
        // before the rest treats it as an ordinary error.
        rethrowIfForcedStop();
        out.append("ShowStatusCommand exception.");
        agentLog().write("Unexpected exception (ShowStatusCommand::execute() ", baseName(__FILE__), " at line ",
                         __LINE__, "\n");
        return 0;
    }
}
