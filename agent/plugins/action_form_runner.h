#pragma once
// The run command of a plug-in ("run_" + its name), to which its input page
// submits: checks the values, builds the child's environment and command
// line, makes the test result, starts the child-process thread and sends the
// browser to the results page. Refused values bring the form back with messages.
#include "agent/web/command.h"

class ActionForm;

class ActionFormRunner : public Command {
public:
    // The form is not owned: the web server owns both.
    ActionFormRunner(const std::string& commandName, ActionForm& form);
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

private:
    int run(HttpConnection& request, Parameters& params, Buffer& out);
    // The input page again, with the values entered and the messages in red.
    int showFormAgain(HttpConnection& request, Parameters& params, Buffer& out, const std::string& messages);

    ActionForm& form;
};

// "off", "false", "OFF" or "FALSE": the reply waits for the end of the test.
bool refreshIsOff(const std::string& refresh);
