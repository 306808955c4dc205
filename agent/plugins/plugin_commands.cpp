#include "agent/plugins/plugin_commands.h"

#include <memory>

#include "agent/core/page_fill.h"
#include "agent/plugins/action_form.h"
#include "agent/plugins/action_form_catalog.h"
#include "agent/results/plugin_page.h"
#include "agent/results/test_result.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"

namespace {

// The form's own tags, "$commandLine" as written in its property file, and
// the values the run stored of its fields and its own parameters.
void addFormValues(const ActionForm& form, const TestResult& result, PageFill& fill) {
    form.substituteFormTags(fill);
    fill.set("$commandLine", htmlEscape(form.getCommandLine()));
    result.fillPageWithParameters(fill, form.pageParameterNames());
}

}  // namespace

void registerPluginCommands(HttpServer& server) {
    server.setPluginCatalog(std::make_unique<ActionFormCatalog>());
    setPluginPageFiller(addFormValues);
}
