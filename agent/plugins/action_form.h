#pragma once
// Stand-in until the real plug-in form is merged.
#include <string>

#include "agent/web/command.h"

class ActionForm : public Command {
public:
    explicit ActionForm(const std::string& name, int menuPosition = 0);
    std::string getActionCheckedTag() const;
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

private:
    int menuPosition;
};
