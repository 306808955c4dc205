/*
 * Gives the HTTP server one object for each command of the network tests: the run commands, their
 * form pages and the parameter step between. No pointer is kept here once they are added.
 */
#include "agent/tests/test_commands.h"

#include "agent/tests/bandwidth_command.h"
#include "agent/tests/collect_test_params.h"
#include "agent/tests/response_command.h"
#include "agent/tests/streaming_command.h"
#include "agent/tests/test_form_pages.h"
#include "agent/web/http_server.h"

void registerTestCommands(HttpServer& server) {
    server.addCommand(new ResponseCommand);
    server.addCommand(new BandwidthCommand);
    server.addCommand(new StreamingCommand);
    server.addCommand(new BandwidthPageCommand);
    server.addCommand(new ResponsePageCommand);
    server.addCommand(new StreamingPageCommand);
    server.addCommand(new CollectTestParamsCommand);
}
