/*
 * Writes six lines into out: the version, a fixed text, the bandwidth, stream and reflector ports,
 * and a 0. The lines carry no labels, so a reader can tell the ports apart only by their order.
 */
#include "agent/results/status_command.h"

#include "agent/core/performance_agent.h"
#include "agent/web/buffer.h"

namespace {
const char* const kStatusSecondLine = "Velmo agent status";
}

StatusCommand::StatusCommand() {
    name = "status";
    sendHeaders = false;
}

int StatusCommand::execute(HttpConnection&, Parameters&, Buffer& out) {
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    for (const std::string& line :
         {std::string(PerformanceAgent::getVersion()), std::string(kStatusSecondLine),
          std::to_string(agent->serverTcpPort), std::to_string(agent->streamDestinationUdpPort),
          std::to_string(agent->reflectorUdpPort), std::string("0")}) {
        out.append(line);
        out.appendCrLf();
    }
    return 0;
}
