#include "agent/results/show_status_command.h"

#include <stdexcept>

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
        out.replace("$version", PerformanceAgent::getVersion());
        out.replace("$controlPort", HttpServer::getInstance()->getPort());
        out.replace("$bandwidthPort", agent->serverTcpPort);
        out.replace("$reflectorPort", agent->reflectorUdpPort);
        out.replace("$streamClientPort", agent->streamDestinationUdpPort);
        out.replace("$laststarted", agent->getStartTime());
        out.replace("$notestsrun", agent->numTestsRun.load());
        out.replace("$notestsinprogress", agent->numTestsInProgress.load());
        out.replace("$nohttprequests", agent->numHttpRequests.load());
        out.replace("$nothreads", Thread::numRunning());
        out.replace("$noresults", log ? log->getResultCount() : 0);
        // Request values reach the agent log: it is shown as text, never as markup.
        out.replace("$messages", htmlEscape(agent->logStream.text()));
        return 1;
    } catch (...) {
        rethrowIfForcedStop();
        out.append("ShowStatusCommand exception.");
        agentLog().write("Unexpected exception (ShowStatusCommand::execute() ", baseName(__FILE__), " at line ",
                         __LINE__, "\n");
        return 0;
    }
}
