#include "agent/results/plugin_page.h"

#include "agent/plugins/action_form.h"
#include "agent/web/html_entities.h"
#include "agent/web/page_fill.h"

void addPluginPageValues(const ActionForm& form, PageFill& fill) {
    form.substituteFormTags(fill);
    fill.set("$commandLine", htmlEscape(form.getCommandLine()));
}
