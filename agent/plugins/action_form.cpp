#include "agent/plugins/action_form.h"

#include "agent/web/buffer.h"

ActionForm::ActionForm(const std::string& formName, int position) : Command(formName), menuPosition(position) {}

std::string ActionForm::getActionCheckedTag() const { return "$actionchecked_" + std::to_string(menuPosition); }

int ActionForm::execute(HttpConnection&, Parameters&, Buffer& out) {
    out.append("Plug-in input page of " + name);
    return 0;
}
