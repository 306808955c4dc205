/*
 * Carries one submitted form from the browser to a running child process. The values are checked
 * first, then a run slot is taken, a test result is made and described, and the command line is
 * expanded into arguments for an ActionThread. Parameters and environment are filled step by step
 * along the way, and later steps expand texts from what earlier ones stored, so the order matters.
 * The result is shared with the thread and is how the request learns that the child has started or
 * failed; the browser is then redirected to it.
 */
#include "agent/plugins/action_form_runner.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "netlib/debug_log.h"
#include "agent/core/performance_agent.h"
#include "agent/plugins/action_form.h"
#include "agent/plugins/action_thread.h"
#include "agent/plugins/environment.h"
#include "agent/plugins/field_checks.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"
#include "agent/web/peer_limit.h"
#include "platform/threads.h"

namespace {

// 100 polls of 100 ms: the reply waits about 10 seconds at most for the child to start.
constexpr int kStartPolls = 100;
constexpr int kStartPollMs = 100;
// Plug-in runs at once: each holds a child process, its threads and pipes.
constexpr int kMaxRuns = 16;
// Four computers with four runs each thus fill all 16 places.
constexpr int kMaxRunsPerClient = 4;

// Kept for the whole process: runs may still end while it exits.
PeerLimit& pluginRuns() {
    static auto* runs = new PeerLimit(kMaxRunsPerClient, kMaxRuns);
    return *runs;
}

std::string tooManyRuns() {
    return "This agent runs at most " + std::to_string(kMaxRuns) + " plug-in tests at once, at most " +
           std::to_string(kMaxRunsPerClient) + " of them for one computer: please try again when one has ended.";
}

const char* flagText(bool flag) { return flag ? "true" : "false"; }

// A number of the run: the request's when it sent one, else the plug-in's.
int numberOrDefault(const Parameters& params, const char* name, int defaultValue) {
    // An empty text takes the default; "0" does not.
    const std::string text = params.getParameter(name);
    return text.empty() ? defaultValue : toInteger(text);
}

// A NUL byte cannot reach a program's arguments or environment unchanged.
std::string unpassableValues(const Parameters& params) {
    std::string messages;
    for (const std::string& name : params.getParameterNames()) {
        if (params.getParameter(name).find('\0') == std::string::npos) continue;
        if (!messages.empty()) messages += "<br>";
        messages += "The value for the " + htmlEscape(name) +
                    " field holds a NUL character, which cannot be passed to the command.\n";
    }
    return messages;
}

}  // namespace

// Just these four spellings count: "Off" does not make the reply wait.
bool refreshIsOff(const std::string& refresh) {
    return refresh == "off" || refresh == "false" || refresh == "OFF" || refresh == "FALSE";
}

ActionFormRunner::ActionFormRunner(const std::string& commandName, ActionForm& actionForm)
    : Command(commandName), form(actionForm) {
    startsOrChanges = true;
}

int ActionFormRunner::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    try {
        return run(request, params, out);
    } catch (...) {
        rethrowIfForcedStop();
        debugLog("Unexpected exception in ActionFormRunner::execute()\n");
    }
    return 0;
}

// A non-empty "messages" parameter makes ActionForm::execute() show the entered values instead of
// the defaults. The text is put in as HTML, so whoever builds it must escape request values first.
int ActionFormRunner::showFormAgain(HttpConnection& request, Parameters& params, Buffer& out,
                                    const std::string& messages) {
    params.addDollarNames();
    params.setParameter("messages", "<font size=\"4\" color=\"#FF0000\">" + messages + "</font>");
    // The form itself, even when a built-in command holds its name.
    return form.execute(request, params, out);
}

int ActionFormRunner::run(HttpConnection& request, Parameters& params, Buffer& out) {
    if (form.deniesAccess(request)) return 0;
    debugLog(" ActionFormRunner::execute()\n");
    const bool waitForEnd = refreshIsOff(params.getParameter("refresh"));
    // This also puts localComputer, localControlPort and query into params, where the command-line
    // checks below find them.
    Environment environment = startEnvironment(request, params);

    std::string messages = form.validate(params);
    // Each check runs only if the ones before found nothing, so the user sees one kind of
    // complaint at a time.
    if (messages.empty()) messages = unpassableValues(params);
    if (messages.empty()) messages = form.refusedCommandLineValues(params);
    std::vector<std::string> arguments;
    // A trial expansion, to learn whether the program itself would come from the request. The
    // arguments are built again below, once the test id and the results URL are known.
    if (messages.empty() && !form.commandArguments(params, arguments)) {
        messages = "This test cannot run: its command line would take the program to run from a value entered.\n";
    }
    if (!messages.empty()) return showFormAgain(request, params, out, messages);
    // Taken after the checks, so refused input uses up no place. Runs are counted by the peer's
    // IPv4 address.
    PeerLimit::Slot slot = pluginRuns().take(request.getPeerAddress().sin_addr.s_addr);
    if (!slot) {
        // A caller that asked for XML gets a plain error line in place of the form page.
        if (params.getParameter("format") != "xml") return showFormAgain(request, params, out, tooManyRuns());
        out.append("Error: " + tooManyRuns());
        out.appendCrLf();
        return 0;
    }

    TestLog* log = TestLog::instance();
    std::shared_ptr<TestResult> result = log ? log->newTestResult() : nullptr;
    if (!result) {
        out.append("Internal error: no test result could be made.");
        return 0;
    }
    // Has to precede keptParameters() and the final commandArguments(), as it puts testID and
    // refreshUrl into params.
    const int timeLimit = describeTest(*result, request, params, environment);

    form.addEmptyCheckboxValues(params);
    // Only the form's fields and the run's known parameters reach the result; other names in the
    // request are left out.
    const Parameters kept = form.keptParameters(params);
    result->copyParameters(kept);
    form.commandArguments(params, arguments);
    // This joined line is for showing and for the child's environment; the thread starts the child
    // from the argument list.
    const std::string commandLine = joinCommandLine(arguments);
    form.setActualCommandLine(commandLine);
    environment.set("VELMO_COMMAND", commandLine);
    // Plain leaves request values unescaped, unlike the explanation, which is filled as HTML.
    const std::string bookmarkTitle = form.runFill(params, RunText::Plain).apply(form.getBookmarkTitle());
    environment.set("VELMO_BOOKMARK_TITLE", bookmarkTitle);
    result->setBookmarkTitle(bookmarkTitle);
    result->parametersToXml(kept);

    // The constructor takes the environment block at once, so a variable set after this would not
    // reach the child.
    auto* thread = new ActionThread(arguments, commandLine, form.getConfDirectory(), environment, result, timeLimit);
    // Handed over before the start, because afterwards the thread may already have deleted itself.
    thread->holdRunSlot(std::move(slot));
    startChild(thread, *result, waitForEnd);
    redirectToResults(request, result->getId(), out);
    debugLog("leaving ActionFormRunner::execute()\n");
    return 0;
}

// The agent's own variables go in first when wanted, then those of the fields, then the VELMO_
// ones.
Environment ActionFormRunner::startEnvironment(HttpConnection& request, Parameters& params) const {
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    Environment environment;
    if (form.parentEnvVars) environment.addParentEnvironment();
    form.setFieldEnvironment(params, environment);
    params.setParameter("localComputer", agent->getLocalComputer());
    params.setParameter("localControlPort", std::to_string(HttpServer::getInstance()->getPort()));
    environment.set("VELMO_LOCAL_COMPUTER", agent->getLocalComputer());
    params.setParameter("query", request.getQuery());
    environment.set("VELMO_QUERY", request.getQuery());
    environment.set("VELMO_RUN_AGAIN_URL", request.getUrl());
    return environment;
}

int ActionFormRunner::describeTest(TestResult& result, HttpConnection& request, Parameters& params,
                                   Environment& environment) const {
    // The request may shorten the plug-in's time limit, never lengthen it.
    const int timeLimit = std::clamp(numberOrDefault(params, "timeLimit", form.timeLimit), 0, form.timeLimit);
    // Both intervals are capped by the limit just chosen: if that is 20, an interval of 30 becomes
    // 20.
    const int reportInterval = std::clamp(numberOrDefault(params, "reportInterval", form.reportInterval), 0, timeLimit);
    const int refreshInterval =
        std::clamp(numberOrDefault(params, "refreshInterval", form.refreshInterval), 0, timeLimit);
    environment.set("VELMO_TIME_LIMIT", timeLimit);
    environment.set("VELMO_REPORT_INTERVAL", reportInterval);

    params.setParameter("testID", std::to_string(result.getId()));
    environment.set("VELMO_TEST_ID", result.getId());
    result.setTimeLimit(timeLimit);
    result.setUrl(request.getUrl());
    params.setParameter("refreshUrl", result.getResultsUrl());
    environment.set("VELMO_RESULTS_URL", result.getResultsUrl());
    // No separator is added here, so the directory or the page name has to bring it.
    const std::string outputPage = form.getConfDirectory() + form.getOutputPage();
    result.setOutputPage(outputPage);
    environment.set("VELMO_DIR", form.getConfDirectory());
    environment.set("VELMO_BIN", PerformanceAgent::getInstance()->getWorkingDir());
    environment.set("VELMO_OUTPUT_HTML", outputPage);
    // Comes after testID and refreshUrl are set, as the explanation may name them. Html escapes
    // the request's values but leaves the plug-in's own text as markup.
    const std::string explanation = form.runFill(params, RunText::Html).apply(form.getExplanation());
    result.setExplanation(explanation);
    environment.set("VELMO_EXPLANATION", explanation);
    environment.set("VELMO_LOCAL_HOST_NAME", HttpServer::getInstance()->getHostName());
    result.setLocalRole(form.getLocalRole());
    environment.set("VELMO_LOCAL_ROLE", form.getLocalRole());
    result.setRemoteRole(form.getRemoteRole());
    environment.set("VELMO_REMOTE_ROLE", form.getRemoteRole());
    result.setTitle(form.getTitle());
    environment.set("VELMO_TITLE", form.getTitle());
    result.testType = TestTypePlugin;
    result.setRefreshInterval(refreshInterval);
    environment.set("VELMO_REFRESH_INTERVAL", refreshInterval);
    result.stdoutHtml = form.stdoutHtml;
    environment.set("VELMO_IS_STDOUT_HTML", flagText(form.stdoutHtml));
    result.stderrHtml = form.stderrHtml;
    environment.set("VELMO_IS_STDERR_HTML", flagText(form.stderrHtml));
    // Read once, so that the result and the child are told the same start time.
    const time_t started = time(nullptr);
    result.setStartTime(started);
    environment.set("VELMO_WHEN_STARTED", std::to_string(started));
    // startChild() waits for this state to change, so it has to be in place before the thread
    // runs.
    result.setState(TestStarted);
    result.setType(form.getMenu());
    environment.set("VELMO_MENU", form.getMenu());
    environment.set("VELMO_MENU_HELP", form.getMenuHelp());
    result.setDestination(form.getDestination(params));
    environment.set("VELMO_DESTINATION", form.getDestination(params));
    result.setRemoteName(form.getRemoteComputer(params));
    environment.set("VELMO_REMOTE_COMPUTER", form.getRemoteComputer(params));
    // A plain pointer, so the form has to outlive the result's use of it.
    result.actionForm = &form;
    return timeLimit;
}

// Takes over the thread: on return it is deleted or left to delete itself, so the caller must not
// touch it again. The result stays valid because run() holds a shared pointer to it.
void ActionFormRunner::startChild(ActionThread* thread, TestResult& result, bool waitForEnd) {
    // Set before Start(), since the thread may finish before Start() returns.
    thread->deleteSelf = !waitForEnd;
    if (!thread->Start()) {
        // No thread runs that could delete itself or report an end, so both are done here; without
        // TestDone the test would look started for good.
        delete thread;
        result.setFinalResults("<p>The test could not start: no thread could be made for it.</p>");
        result.setState(TestDone);
    } else if (waitForEnd) {
        // With deleteSelf off the object outlives its thread, so it can be joined and then deleted
        // here.
        thread->Join();
        delete thread;
    } else {
        // The thread deletes itself: from here on only the result is looked at.
        for (int poll = 0; poll < kStartPolls && result.getState() == TestStarted; ++poll) Sleep(kStartPollMs);
    }
}
