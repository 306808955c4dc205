#pragma once
// The plug-in tests as the web server sees them: one ActionForm from each
// ".conf" file of a plug-in folder, registered with its run command; the
// refused ones reported in the agent log; and the test menu's rows.
#include <string>
#include <vector>

#include "agent/web/plugin_catalog.h"

class ActionFormCatalog : public PluginCatalog {
public:
    // The ".conf" files in name order; the server owns the accepted forms.
    void loadDirectory(HttpServer& server, const std::string& dir) override;
    ActionForm* findForm(const std::string& name) const override;
    // The visible plug-ins by menu order, ties in the order found; each form
    // learns its menu position.
    std::string makeTestMenu() override;

private:
    std::vector<ActionForm*> forms;  // in the order found
};
