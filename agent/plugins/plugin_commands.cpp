#include "agent/plugins/plugin_commands.h"

#include <memory>

#include "agent/core/page_fill.h"
#include "agent/plugins/action_form.h"
#include "agent/plugins/action_form_catalog.h"
#include "agent/results/plugin_page.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"

namespace {

// The form's own tags and "$commandLine" as written in its property file.
void addFormValues(const ActionForm& form, PageFill& fill) {
    form.substituteFormTags(fill);
    fill.set("$commandLine", htmlEscape(form.getCommandLine()));
}

}  // namespace

void registerPluginCommands(HttpServer& server) {
    server.setPluginCatalog(std::make_unique<ActionFormCatalog>());
    setPluginPageFiller(addFormValues);
}
