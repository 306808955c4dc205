#include "agent/tests/start_stream_server_command.h"

#include <stdlib.h>

#include <memory>

#include "agent/core/checks.h"
#include "agent/results/test_result.h"
#include "agent/tests/stream_limits.h"
#include "agent/tests/stream_server.h"
#include "agent/tests/test_traffic.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"

namespace {

// What the streaming run command allows; a peer asks for nothing else.
struct Range {
    const char* name;
    long long min, max;
};
const Range kPort{"port", 1, 65535};
const Range kPacketSize{"packetSize", kStreamPacketMin, kStreamPacketMax};
const Range kFlowRate{"flowRate", 1, kStreamRateMax};
const Range kReportInterval{"reportInterval", 1, kTestSecondsMax};
const Range kTimeLimit{"timeLimit", 1, kTestSecondsMax};
const Range kDscp{"dscp", 0, 63};

// A whole number within the range; false when absent, not a number or outside it.
bool readInRange(const Parameters& params, const Range& range, int& value) {
    const std::string text = params.getParameter(range.name);
    if (isNotInteger(text.c_str())) return false;
    const long long number = strtoll(text.c_str(), nullptr, 10);
    if (outOfRange(number, range.min, range.max)) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

// Without a dscp the packets carry no code point (-1).
StreamServer* StartStreamServerCommand::makeServer(const HttpConnection& request, const Parameters& params) const {
    int port, packetSize, flowRate, reportInterval, timeLimit, dscp = -1;
    if (!readInRange(params, kPort, port) || !readInRange(params, kPacketSize, packetSize) ||
        !readInRange(params, kFlowRate, flowRate) || !readInRange(params, kReportInterval, reportInterval) ||
        !readInRange(params, kTimeLimit, timeLimit)) {
        return nullptr;
    }
    if (!params.getParameter(kDscp.name).empty() && !readInRange(params, kDscp, dscp)) return nullptr;
    return StreamServer::make(request.getPeerAddress(), port, packetSize, flowRate, dscp, reportInterval, timeLimit);
}

int StartStreamServerCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    // Peers send a bare request line: a browser's headers mean a web page is
    // trying to aim a stream at whoever runs the browser.
    StreamServer* server = request.browserHeaders ? nullptr : makeServer(request, params);
    const int id = server ? server->getTestResult()->getId() : 0;
    // The server raises its own priority and may delete itself once started.
    if (server && !server->Start()) {
        // Its result is in the log already: it ends, so its page stops waiting.
        endTestWithoutThreads(*server->getTestResult(),
                              "The stream could not be sent: the agent could not create a thread for it.");
        delete server;
        server = nullptr;
    }
    if (!server) {
        out.append("0");
        out.appendCrLf();
        return 0;
    }
    out.append(id);
    out.appendCrLf();
    out.append("OK");
    out.appendCrLf();
    return 0;
}

void registerStreamingCommands(HttpServer& server) { server.addCommand(new StartStreamServerCommand); }
