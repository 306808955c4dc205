/*
 * Turns a plug-in folder into web commands: each property file becomes a form, and each form
 * without errors is handed to the server together with the runner it creates. The server owns
 * those forms, while the catalog keeps plain pointers to them for lookup by name and for the menu,
 * so the pointers are good only as long as the server keeps the forms. Loading has to come first,
 * as the lookup and the menu see just what it has put in the list.
 */
#include "agent/plugins/action_form_catalog.h"

#include <stdio.h>

#include <algorithm>
#include <memory>

#include "agent/plugins/action_form.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"
#include "netlib/agent_log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr size_t kMaxFileName = 499;

// The length test keeps the subtraction from wrapping below zero for short names. For "ping.conf"
// the compare starts at 9 - 5 = 4.
bool isPropertyFile(const DirectoryEntry& entry) {
    const std::string suffix = ".conf";
    const std::string& name = entry.name;
    return !entry.isDirectory && name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void ActionFormCatalog::loadDirectory(HttpServer& server, const std::string& dir) {
    std::vector<DirectoryEntry> entries;
    listDirectory(dir, entries);
    for (const DirectoryEntry& entry : entries) {
        if (!isPropertyFile(entry)) continue;
        // Named by the file name up to its last dot.
        const std::string fileName = entry.name.substr(0, kMaxFileName);
        // "disk.io.conf" gives the form name "disk.io". The path uses the uncut entry name, so it
        // still points to the file when the form name is shortened.
        auto form = std::make_unique<ActionForm>(fileName.substr(0, fileName.rfind('.')), joinPath(dir, entry.name), dir);
        const std::string errors = form->getErrors();
        if (!errors.empty()) {
            agentLog().append(errors);
            printf("Failed to register form %s, errors=%s\n", form->getName().c_str(), errors.c_str());
            continue;
        }
        // A form whose name a command holds already stays a form: the server keeps it alive.
        forms.push_back(form.get());
        // release() empties the smart pointer, so the runner below is made through the list's
        // copy.
        server.addCommand(form.release());
        server.addCommand(forms.back()->createRunner());
    }
}

ActionForm* ActionFormCatalog::findForm(const std::string& name) const {
    for (ActionForm* form : forms) {
        if (form->getName() == name) return form;
    }
    return nullptr;
}

std::string ActionFormCatalog::makeTestMenu() {
    std::vector<ActionForm*> shown;
    for (ActionForm* form : forms) {
        if (!form->isInvisible()) shown.push_back(form);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const ActionForm* a, const ActionForm* b) { return a->menuOrder < b->menuOrder; });
    std::string rows;
    for (size_t i = 0; i < shown.size(); ++i) {
        ActionForm& form = *shown[i];
        form.menuIndex = static_cast<int>(i);
        rows += "\n<tr><td style=\"margin:6 8; \" nowrap>\n    <input type=RADIO name=\"testType\" value=\"" +
                htmlEscape(form.getName()) + "\"" + form.getActionCheckedTag() + "><b>" + form.getMenu() +
                "</b></td>\n    <td style=\"margin:6 8; \" nowrap><i>" + form.getMenuHelp() + "</i></td></tr>\n";
    }
    return rows;
}
