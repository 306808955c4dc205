/*
 * Sends the chosen test type on to the page that asks for that test's parameters. execute tries
 * the fixed table first and the plug-in forms second, records the matching mark through
 * FirstPageCommand, and returns whatever the opened page returns. A type that neither knows
 * produces an error text instead.
 */
#include "agent/tests/collect_test_params.h"

#include "agent/plugins/action_form.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"
#include "agent/web/start_pages.h"

namespace {

struct TestChoice {
    const char* testType;
    const char* mark;
    const char* formPage;
};
// Compared before the plug-ins, so no plug-in can take one of these names.
const TestChoice kTestChoices[] = {
    {"Response Time", "$responsechecked", "responsepage"},
    {"Bandwidth Copy Speed", "$bandwidthchecked", "bandwidthpage"},
    {"Streaming Audio & Video", "$streamingchecked", "streamingpage"},
    {"Voice", "$streamingchecked", "streamingpage"},
};

}  // namespace

int CollectTestParamsCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    const std::string testType = params.getParameter("testType");
    HttpServer* server = HttpServer::getInstance();
    for (const TestChoice& choice : kTestChoices) {
        if (testType != choice.testType) continue;
        // Recorded before the page runs, so the choice is noted whatever the page returns.
        FirstPageCommand::setLastTestType(choice.mark);
        return server->runCommand(choice.formPage, request, params, out);
    }
    if (ActionForm* form = server->findForm(testType)) {
        FirstPageCommand::setLastTestType(form->getActionCheckedTag());
        return form->execute(request, params, out);
    }
    // The type comes from the request and goes into an HTML page, so its markup characters are
    // escaped.
    out.append("Internal error, invalid test type: " + htmlEscape(testType));
    return 1;
}
