// Until plug-in tests exist no result carries a form, so there is nothing to add.
#include "agent/results/plugin_page.h"

void addPluginPageValues(const ActionForm&, PageFill&) {}
