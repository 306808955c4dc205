#pragma once
// The run command of a plug-in ("run_" + its name), to which its input page
// submits: checks the values, builds the child's environment and command
// line, makes the test result, starts the child-process thread and sends the
// browser to the results page. Refused values bring the form back with messages.
#include "agent/web/command.h"

class ActionForm;
class ActionThread;
class Environment;
class TestResult;

class ActionFormRunner : public Command {
public:
    // The form is not owned: the web server owns both.
    ActionFormRunner(const std::string& commandName, ActionForm& form);
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

private:
    int run(HttpConnection& request, Parameters& params, Buffer& out);
    // The agent's environment when the plug-in asks for it, the field
    // variables, and the run's own parameters that come before the checks.
    Environment startEnvironment(HttpConnection& request, Parameters& params) const;
    // The run's numbers, texts and variables, into the new result and the
    // environment; returns the run's time limit.
    int describeTest(TestResult& result, HttpConnection& request, Parameters& params, Environment& environment) const;
    // Starts the thread; waits for its end when the request asks, else briefly for the child to start.
    static void startChild(ActionThread* thread, TestResult& result, bool waitForEnd);
    // The input page again, with the values entered and the messages in red.
    int showFormAgain(HttpConnection& request, Parameters& params, Buffer& out, const std::string& messages);

    ActionForm& form;
};

// "off", "false", "OFF" or "FALSE": the reply waits for the end of the test.
bool refreshIsOff(const std::string& refresh);
