#include "agent/results/plugin_page.h"

#include <atomic>

namespace {
// Nothing to add until the plug-in code has handed over its filler.
std::atomic<PluginPageFiller> pluginPageFiller{nullptr};
}  // namespace

void setPluginPageFiller(PluginPageFiller filler) { pluginPageFiller = filler; }

void addPluginPageValues(const ActionForm& form, const TestResult& result, PageFill& fill) {
    if (PluginPageFiller filler = pluginPageFiller) filler(form, result, fill);
}
