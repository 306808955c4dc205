/*
 * Takes a network test from the query to a running thread. execute gathers the query into one
 * TestRunValues, lets checkForm or checkProgramValues judge it, and only then asks TestLog for a
 * result, fills it and starts the thread that works on it. The order matters because each step
 * reads what the one before left in that object: the checks fill its numbers map, takeSharedValues
 * copies from the map into the typed fields, and completeValues, explain, fillResult and
 * makeThread come after. What differs between the tests comes from the table and the virtual
 * methods.
 */
#include "agent/tests/test_run_command.h"

#include "agent/core/candidate_ports.h"
#include "agent/core/performance_agent.h"
#include "agent/results/remote_agent.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/results/test_thread.h"
#include "agent/tests/dscp_names.h"
#include "agent/tests/stream_limits.h"
#include "agent/tests/test_traffic.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"

// The first pair of bounds holds for the form, the second for a program. So a program may also
// pass -1, the value TestRunValues::dscp starts with, while the form takes 0 to 63 only.
const CheckedNumber kDscpNumber = {"dscp",
                                   0,
                                   63,
                                   "<p>Please enter a number for the DSCP value.</p>",
                                   "<p>Please enter DSCP value between 0 and 63 (decimal).</p>",
                                   -1,
                                   63,
                                   "",
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   true};

CheckedNumber secondsNumber(const char* key, const char* notANumber, const char* outOfRange) {
    return {key, 1, 60, notANumber, outOfRange, 1, kTestSecondsMax, "seconds"};
}

const CheckedNumber kTimeLimitNumber = secondsNumber("timeLimit", "<p>Please enter number for the time limit.</p>",
                                                     "<p>Please enter a time limit between 1 and 60 seconds.</p>");

namespace {

// A program may name the remote agent's control port; the thread only records it.
const CheckedNumber kPortNumber = {"portNumber", 1, 65535, "", "", 1, 65535, "", nullptr, nullptr, nullptr, true};

const char* const kMessagesOpen = "<font size=\"4\" color=\"#FF0000\">";
const char* const kMessagesClose = "</font>";

// Only these four spellings count. Any other value, "Off" included, lets execute answer while the
// test is still running.
bool waitsForTheEnd(const std::string& refresh) {
    return refresh == "off" || refresh == "false" || refresh == "OFF" || refresh == "FALSE";
}

// The control port this agent already knows for the host, else the first candidate.
int cachedControlPort(const std::string& host) {
    // The shared_ptr keeps the agent's entry alive while its port is read, even if another thread
    // drops it meanwhile.
    std::shared_ptr<RemoteAgent> known = RemoteAgent::find(host);
    return known ? known->getControlPort() : candidatePorts[0];
}

// Why the form's remote computer cannot be tested; host is HTML already.
std::string remoteAgentMissing(Reach reach, const std::string& host) {
    switch (reach) {
        case Reach::NoAgent:
            return "The remote computer " + host +
                   " was found, but no Velmo agent answered on any of the ports Velmo uses.";
        case Reach::NoAnswer:
            return "The remote computer " + host + " did not answer. " + kCheckPowerAndFirewall;
        // Reach::NameNotFound ends here, also when checkForm set it itself for a malformed name.
        default:
            return "The remote computer " + host + " could not be found.";
    }
}

// Must run after the checks, which fill the numbers map; a key that no check wrote reads as 0.
// That is why reportInterval is copied only when the test has one: otherwise its default of 1
// second would be overwritten with 0.
void takeSharedValues(bool hasReportInterval, TestRunValues& values) {
    values.dscp = static_cast<int>(values.number("dscp"));
    values.timeLimit = static_cast<int>(values.number("timeLimit"));
    if (hasReportInterval) values.reportInterval = static_cast<int>(values.number("reportInterval"));
    values.refreshInterval = static_cast<int>(values.number("refreshInterval"));
}

}  // namespace

// Uses find because operator[] would insert the missing key, which a const method cannot do.
long long TestRunValues::number(const std::string& key) const {
    auto it = numbers.find(key);
    return it == numbers.end() ? 0 : it->second;
}

// Writes every placeholder, so no mark of an earlier choice stays behind. With the options {"10",
// "A"} and {"20", "B"}, chosen "20" and word "CHECKED", A becomes "" and B "CHECKED"; a chosen
// text that matches no option clears them all.
void setChoiceMarks(Parameters& params, const std::string& chosen, const std::vector<MarkOption>& options,
                    const char* word) {
    for (const MarkOption& option : options) params.setParameter(option.placeholder, chosen == option.text ? word : "");
}

// The table is kept by reference, so runTable must live at least as long as the command.
TestRunCommand::TestRunCommand(const TestRunTable& runTable) : Command(runTable.name), table(runTable) {
    startsOrChanges = true;
}

int TestRunCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    TestRunValues values;
    values.remoteComputer = params.getParameter("remoteComputer");
    const std::string format = params.getParameter("format");
    const bool verify = params.getParameter("verifyVelmoComputer") == "ON";
    const bool wait = waitsForTheEnd(params.getParameter("refresh"));

    std::string messages;
    if (verify && isHostNameOrAddress(values.remoteComputer)) {
        int unused = 0;
        messages += RemoteAgent::checkRemoteComputer(values.remoteComputer, unused);
    }
    if (format == "xml") {
        // A program skips the form, but never gets a test that cannot run.
        std::string refusal = checkProgramValues(params, values);
        if (!refusal.empty()) {
            out.append("Error: " + refusal);
            out.appendCrLf();
            return 0;
        }
    } else {
        messages += checkForm(params, values);
        if (!messages.empty()) {
            // Runs before the marks and the messages are set, so these are not among the
            // parameters it sees. The messages are HTML, and Buffer::replaceParameters escapes the
            // values of names that begin with a dollar sign.
            params.addDollarNames();
            setMarks(params);
            params.setParameter("messages", kMessagesOpen + messages + kMessagesClose);
            return HttpServer::getInstance()->runCommand(table.formPage, request, params, out);
        }
    }
    takeSharedValues(table.hasReportInterval, values);
    // Comes after the typed fields are set, so a test can still change them here, and before the
    // intervals are capped below.
    completeValues(params, values);

    TestLog* log = TestLog::instance();
    std::shared_ptr<TestResult> result = log ? log->newTestResult() : nullptr;
    if (!result) return 0;
    // No interval may outlast the test: with a time limit of 5, a report interval of 10 and a
    // refresh interval of 30 both become 5. This has to precede explain and fillResult, so that
    // they see the values the test really runs with.
    if (values.reportInterval > values.timeLimit) values.reportInterval = values.timeLimit;
    if (values.refreshInterval > values.timeLimit) values.refreshInterval = values.timeLimit;

    PerformanceAgent* agent = PerformanceAgent::getInstance();
    // The explanation is HTML, so both names are escaped here; fillResult stores the same names
    // unescaped as properties.
    std::string explanation = explain(values, htmlEscape(agent->getLocalComputer()), htmlEscape(values.remoteComputer));
    if (verify) explanation += "Verify that the remote computer is running Velmo first.";
    explanation += dscpExplanation(values.dscp);
    // The result must be complete before startTest, because the thread is given this same object.
    fillResult(*result, request, values, explanation);
    startTest(result, values, wait);

    // Every format other than "html", including none at all, gets the XML answer, although only
    // "xml" skips the form check above.
    if (format == "html") {
        redirectToResults(request, result->getId(), out);
    } else {
        writeXmlResultsUrl(result->getId(), out);
    }
    return 0;
}

// Collects all messages instead of stopping at the first, so the user sees everything to correct
// at once. The portNumber parameter is overwritten with the known port, so a value sent by the
// browser has no effect here; the port for the test itself is the one findControlPort puts into
// remoteControlPort.
std::string TestRunCommand::checkForm(Parameters& params, TestRunValues& values) const {
    params.setParameter("portNumber", std::to_string(cachedControlPort(values.remoteComputer)));
    std::string messages;
    for (const CheckedNumber* field : checkedNumbers(params)) {
        checkFormNumber(*field, params, messages, values.numbers[field->key]);
    }
    // Only a well-formed name is looked up; any other is simply not found.
    const Reach reach = isHostNameOrAddress(values.remoteComputer)
                            ? RemoteAgent::findControlPort(values.remoteComputer, values.remoteControlPort)
                            : Reach::NameNotFound;
    if (reach != Reach::Answered) messages += remoteAgentMissing(reach, htmlEscape(values.remoteComputer));
    return messages;
}

// Stops at the first refusal and returns its text; an empty string means the values are accepted.
// Unlike checkForm it does not call findControlPort, so a host without an agent is not refused
// here.
std::string TestRunCommand::checkProgramValues(const Parameters& params, TestRunValues& values) const {
    if (!isHostNameOrAddress(values.remoteComputer)) return "remoteComputer must be a host name or an IPv4 address.";
    for (const CheckedNumber* field : checkedNumbers(params)) {
        std::string refusal = checkProgramNumber(*field, params, values.numbers[field->key]);
        if (!refusal.empty()) return refusal;
    }
    long long port = 0;
    std::string refusal = checkProgramNumber(kPortNumber, params, port);
    if (!refusal.empty()) return refusal;
    // A negative port falls back to the cached one or the first candidate; a port from 1 to 65535
    // is taken as given.
    values.remoteControlPort = port < 0 ? cachedControlPort(values.remoteComputer) : static_cast<int>(port);
    return "";
}

void TestRunCommand::fillResult(TestResult& result, HttpConnection& request, const TestRunValues& values,
                                const std::string& explanation) const {
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    result.setReportColumns(table.columns);
    result.setExplanation(explanation);
    result.setLocalRole(table.localRole);
    result.setRemoteRole(table.remoteRole);
    result.setTitle(table.title);
    result.testType = table.testType;
    result.setType(table.typeText);
    result.setRefreshInterval(values.refreshInterval);
    fillOwnResult(result, values);
    // Exactly one of the two URL blocks runs: this one puts the URL ahead of the properties, the
    // one at the end puts it behind the test's own.
    if (!table.urlAfterProperties) {
        result.setUrl(request.getUrl());
        agent->setRemoteComputer(values.remoteComputer);
    }
    result.setProperty("localComputer", agent->getLocalComputer());
    result.setProperty("localControlPort", HttpServer::getInstance()->getPort());
    result.setProperty("remoteComputer", values.remoteComputer);
    result.setProperty("remoteControlPort", values.remoteControlPort);
    addOwnProperties(result, values);
    if (table.urlAfterProperties) {
        result.setUrl(request.getUrl());
        agent->setRemoteComputer(values.remoteComputer);
    }
}

void TestRunCommand::startTest(const std::shared_ptr<TestResult>& result, const TestRunValues& values,
                               bool wait) const {
    PerformanceTestThread* thread = makeThread(result, values);
    // Has to be set before Start, since the thread may finish at once. When waiting, this method
    // keeps ownership; a thread that deleted itself would leave Join with a dangling pointer.
    thread->deleteSelf = !wait;
    // A thread that never ran cannot delete itself, whatever deleteSelf says, so it is deleted
    // here. execute still answers with the result's id, and the reason is found in that result.
    if (!thread->Start()) {
        delete thread;
        endTestWithoutThreads(*result,
                              "<p>The test could not be started: the agent could not create a thread for it.</p>");
        return;
    }
    // Once started, a thread that deletes itself may already be gone.
    if (!wait) return;
    thread->Join();
    delete thread;
}
