/*
 * Answers requests to see a test, as a results page, a debug page or XML. For a page, the result
 * is looked up, a template is loaded into the output buffer, the values are gathered in a
 * PageFill, and these then replace the tags in the buffer. The test's state decides the image, the
 * links and the refresh delay, so the page of an unfinished test reloads itself and that of a
 * finished one stays still. registerResultsCommands adds these commands to the server together
 * with the status and cancel ones.
 */
#include "agent/results/results_commands.h"

#include <stdlib.h>
#include <time.h>

#include <climits>

#include "agent/core/page_fill.h"
#include "agent/results/cancel_commands.h"
#include "agent/results/plugin_page.h"
#include "agent/results/show_status_command.h"
#include "agent/results/status_command.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/results/xml_writer.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"
#include "netlib/agent_log.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

// One immediate attempt and 20 more, each after 10 ms, so a result that enters the log within
// about 200 ms of the request is still found.
const int kLookupRetries = 20;
const int kLookupPauseMs = 10;

const char* const kRefreshMarker = "<!-- refresh meta-equiv tag goes here -->";
const char* const kRunningImage = "<img src=\"running.gif\" border=0 width=116 height=57>";
const char* const kStoppedImage = "<img src=\"stopped.gif\" border=0 width=116 height=57>";

// What the page shows of the test's state, and how soon it looks again.
struct StateView {
    std::string finalText;
    int refreshSeconds;  // 0: no refresh
};

// The state is passed in rather than read again, so that the text agrees with the image and links
// the caller chooses from the same value.
StateView viewOfState(const TestResult& result, int state) {
    switch (state) {
        case TestDone: return {result.getFinalResults() + result.getPortExplanation(), 0};
        case TestStarted: return {"(Test starting, no results yet.)", 3};
        case TestWaitingForData: return {"(Test finished, waiting for final data.)", 5};
        case TestRunning: {
            int remaining = result.getSecondsRemaining();
            // A negative remaining time means the time-out has passed: the page then shows 0 and
            // looks again after 5 seconds. With 12 seconds left and an interval of 2 it shows 12
            // and refreshes after 2.
            int refresh = remaining < 0 ? 5 : result.getRefreshInterval();
            std::string text =
                "Test still running.<br>Time out in " + std::to_string(remaining < 0 ? 0 : remaining) + " seconds.";
            return {text, refresh};
        }
        // Any state not named above is shown as not started and looked at again after 3 seconds.
        default: return {"(Test not started yet.)", 3};
    }
}

// asctime's form of the local time, newline included. Browsers poll the
// same test, whose time stamp stays: a thread keeps the last one it wrote.
std::string timeStampText(time_t t) {
    // One copy for each thread, so no lock is needed. A thread that serves two tests in turn
    // rewrites its copy each time the stamp changes.
    thread_local time_t keptTime = -1;
    thread_local std::string keptText;
    if (t == keptTime) return keptText;
    struct tm local {};
    char text[64] = "";
    // asctime_r needs room for at least 26 characters. When localtime_r fails, text stays empty,
    // and the empty string is kept for that time.
    if (localtime_r(&t, &local)) asctime_r(&local, text);
    keptTime = t;
    keptText = text;
    return keptText;
}

// The exception sentence goes after the page text, not after its NUL.
void appendSentence(Buffer& out, const char* sentence) {
    std::string text = out.toString() + sentence;
    out.clear();
    out.append(text);
}

// The number is the only value put in, and digits with a possible minus sign need no XML escaping.
std::string noDataXml(int id) {
    const std::string idText = std::to_string(id);
    return std::string(kXmlDeclaration) + "\n<NoData>\n    <id>" + idText +
           "</id>\n    <message>Sorry, no data is available for test number " + idText + ".</message>\n</NoData>";
}

void logUnexpected(const char* file, int line) {
    agentLog().write("Unexpected exception (ShowResultsCommand::execute() ", baseName(file), " at line ", line, "\n");
}

}  // namespace

// Text without a leading number gives 0, and "12abc" gives 12. Values beyond an int are clamped,
// not cut: 4294967297 becomes INT_MAX, where a plain cast would typically make it test 1.
int testIdParameter(const Parameters& params) {
    std::string text = params.getParameter("id");
    long value = strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Returns nullptr once all attempts are used up, with the no-data page then put into out if it
// could be loaded. A caller that wants another answer must clear out first.
std::shared_ptr<TestResult> ShowResultsCommand::findResult(int id, Buffer& out) {
    for (int attempt = 0; attempt <= kLookupRetries; ++attempt) {
        if (attempt > 0) Sleep(kLookupPauseMs);
        TestLog* log = TestLog::instance();
        // A log that does not exist yet counts as a missed attempt, so it too is waited for.
        if (!log) continue;
        if (std::shared_ptr<TestResult> result = log->findTestResult(id)) return result;
    }
    if (loadPage("nodata.htm", out)) {
        PageFill fill;
        fill.set("$testId", id);
        fill.applyTo(out);
    }
    return nullptr;
}

// A result may name its own template; an empty name stands for results.htm. When the file cannot
// be loaded, out carries the message and the caller gets false.
bool ShowResultsCommand::loadResultsPage(const TestResult& result, Buffer& out) {
    std::string path = result.getOutputPage();
    if (path.empty()) path = pagePath("results.htm");
    if (out.loadFile(path)) return true;
    out.append("Internal error, file not found: " + path);
    return false;
}

namespace {

// The page's values, read under the result's lock; the page itself is filled
// outside it, so that browsers polling one test meet only for this.
PageFill resultsPageValues(int id, TestResult& result, const std::string& localUrl) {
    // Held until the function returns, so that state, texts and ports all come from one moment of
    // a test that may still be running.
    std::lock_guard<TestResult> guard(result);
    const std::string idText = std::to_string(id);
    const std::string output = result.getOutputText();
    const std::string errors = result.getErrorText();
    const std::string resultsUrl = htmlEscape(localUrl + "/results?id=" + idText + "&format=html");
    const std::string url = result.getUrl();
    const int state = result.getState();
    const StateView view = viewOfState(result, state);

    // Request values are escaped here, where they enter the page; the agent's
    // own HTML (explanations, final results, the escaped output) goes in as it is.
    PageFill fill;
    fill.set("$messages", output);
    fill.set("$stdoutHtml", result.stdoutHtml ? "true" : "false");
    // Output not marked as HTML is wrapped in PRE, which keeps its line breaks and spacing in the
    // browser.
    fill.set("$stdout", result.stdoutHtml ? output : "<PRE>" + output + "</PRE>");
    fill.set("$stderrHtml", result.stderrHtml ? "true" : "false");
    fill.set("$stderr", result.stderrHtml ? errors : "<PRE>" + errors + "</PRE>");
    // Every state other than TestDone shows the running image, a test not yet started included.
    fill.set("$img", state == TestDone ? kStoppedImage : kRunningImage);
    fill.set("$title", htmlEscape(result.getTitle()));
    fill.set("$explanation", result.getExplanation());
    fill.set("<!--longresults-->", result.longResults);
    fill.set("$table", result.getReportTableHtml());
    fill.set("$localRole", htmlEscape(result.getLocalRole()));
    fill.set("$localComputer", htmlEscape(result.getLocalName()));
    fill.set("$localPortNumber", result.getLocalPort());
    fill.set("$remoteRole", htmlEscape(result.getRemoteRole()));
    fill.set("$remoteComputer", htmlEscape(result.getRemoteName()));
    fill.set("$destination", htmlEscape(result.getDestination()));
    fill.set("$remotePortNumber", result.getRemotePort());
    fill.set("$timeStamp", timeStampText(result.getCreationTime()));

    fill.set("$finalResults", view.finalText);
    // Both branches set the same tags, with empty text where one does not apply, so none shows up
    // raw in the page. Only the refresh marker is left alone for a finished test; being an HTML
    // comment, it stays invisible.
    if (state == TestDone) {
        fill.set("$countdownSeconds", 0);
        fill.set("$refreshControl", "");
        fill.set("$onload", "   ");
        fill.set("$cancelLink", "");
        fill.set("$cancelURL", "");
        fill.set("$runAgainLink", "<A HREF=\"" + htmlEscape(url) + "\">Run same test again</A>");
        fill.set("$doAnotherTest", "<A HREF=\"./firstpage\">Do another test</A>");
        fill.set("$bookmarkLink", "<A HREF=\"javascript:addbookmark();\">Bookmark test for later</a>");
    } else {
        // At least one second, since a delay of 0 would have the browser reload the page without a
        // pause.
        const int seconds = view.refreshSeconds < 1 ? 1 : view.refreshSeconds;
        const std::string cancelUrl = htmlEscape(localUrl + "/cancelCommand?id=" + idText);
        fill.set(kRefreshMarker,
                 "<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"" + std::to_string(seconds) + ";URL=" + resultsUrl + "\">");
        fill.set("$countdownSeconds", seconds);
        fill.set("$refreshControl", "Refresh after &nbsp<font id=\"numberCountdown\"></font>&nbsp seconds.<br>\n<A HREF=" +
                                        resultsUrl + ">Refresh now</A>");
        fill.set("$onload", "onLoad=\"startCountdown()\"");
        fill.set("$cancelLink", "<A HREF=\"" + cancelUrl + "\">Cancel</A>");
        fill.set("$cancelURL", cancelUrl);
        fill.set("$runAgainLink", "");
        fill.set("$doAnotherTest", "");
        fill.set("$bookmarkLink", "");
    }
    fill.set("$refreshNowURL", resultsUrl);
    // These two are escaped for use inside a script string, where HTML escaping would not protect
    // the quotes in the same way.
    fill.set("$bookmarkURL", scriptStringEscape(url));
    fill.set("$bookmarkTitle", scriptStringEscape(result.getDisplayTitle()));
    fill.set("$runAgainURL", htmlEscape(url));
    fill.set("$testId", idText);
    fill.set("$debugURL", htmlEscape(localUrl + "/debug?id=" + idText));

    // Set last, so that they fill only what the page's own values leave.
    if (ActionForm* form = result.actionForm) addPluginPageValues(*form, result, fill);
    return fill;
}

}  // namespace

// out must already hold the template. The guard taken while gathering the values is gone before
// applyTo runs.
void ShowResultsCommand::fillResultsPage(Buffer& out, int id, TestResult& result, const std::string& localUrl) {
    resultsPageValues(id, result, localUrl).applyTo(out);
}

// Gives 1 only when the template cannot be loaded. A missing result gives 0 with the no-data page
// or its XML, and an exception also gives 0, with a sentence added to what out held by then.
int ShowResultsCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    try {
        const int id = testIdParameter(params);
        std::shared_ptr<TestResult> result = findResult(id, out);
        if (params.getParameter("format") == "xml") {
            // No XML parser takes the no-data page: a program gets a document of its own.
            out.clear();
            // Clearing out first matters here, because findResult may have put the no-data page
            // there.
            out.append(result ? result->toXml() : noDataXml(id));
            out.appendCrLf();
            request.xml = true;
            return 0;
        }
        request.xml = false;
        if (!result) return 0;
        if (!loadResultsPage(*result, out)) return 1;
        fillResultsPage(out, id, *result, request.getLocalUrl());
    } catch (...) {
        // Must precede the rest of the handler: a forced stop of the thread should neither write
        // to the page nor be swallowed.
        rethrowIfForcedStop();
        appendSentence(out, "ShowResultsCommand exception.");
        logUnexpected(__FILE__, __LINE__);
    }
    return 0;
}

// Fills another template with the same values as the results page. Unlike the results command it
// gives 1 when the test is not found, even though findResult may have loaded the no-data page.
int ShowDebugCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    try {
        const int id = testIdParameter(params);
        std::shared_ptr<TestResult> result = findResult(id, out);
        // The result's own page stays as it is for its results requests.
        if (!result || !loadPage("debug.htm", out)) return 1;
        fillResultsPage(out, id, *result, request.getLocalUrl());
    } catch (...) {
        rethrowIfForcedStop();
        appendSentence(out, "ShowDebugCommand exception.");
        logUnexpected(__FILE__, __LINE__);
    }
    return 0;
}

// Each command is created here once and handed over as a bare pointer; nothing in this function
// keeps or deletes it.
void registerResultsCommands(HttpServer& server) {
    server.addCommand(new StatusCommand);
    server.addCommand(new ShowResultsCommand);
    server.addCommand(new ShowStatusCommand);
    server.addCommand(new CancelCommand);
    server.addCommand(new CancelTestCommand);
    server.addCommand(new ShowDebugCommand);
}
