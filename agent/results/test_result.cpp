/*
 * Creates a test's result and holds the values that the running test writes and the pages read.
 * Most setters take the recursive mutex, store the field and record the same value as an XML
 * property, so field and property change together. Methods call one another while holding the
 * lock, as setState does with setFinishTime, which is why the mutex must stay recursive. Port
 * numbers and flags that are atomics are also accessed without it.
 */
#include "agent/results/test_result.h"

#include "agent/core/page_fill.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"

namespace {

// Ids are never reused while the process runs.
std::atomic<int> resultCounter{0};

// ctime's text without its newline.
std::string ctimeText(time_t t) {
    // ctime_r writes 26 bytes, newline and terminator included, into this buffer, so threads do
    // not share ctime's static one. It returns null for a time it cannot express, and the text is
    // then empty.
    char text[32] = "";
    if (!ctime_r(&t, text)) return "";
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The kind counts only for TestTypeStreaming. Each text ends in a space because getDisplayTitle
// appends "from" directly to it.
const char* displayPrefix(int type, int kind) {
    switch (type) {
        case TestTypeBandwidth: return "Bandwidth test ";
        case TestTypeResponse: return "Response test ";
        case TestTypeStreamingTitle: return "Streaming test ";
        case TestTypeStreaming:
            switch (kind) {
                case StreamingVoip: return "VoIP streaming test ";
                case StreamingVideo: return "Video streaming test ";
                case StreamingCustom: return "Custom streaming test ";
                default: return "Streaming test ";
            }
        default: return "Velmo test ";
    }
}

}  // namespace

// The counter is raised before it is read, so the first id is 1. No result has id 0, which
// testIdParameter returns for a missing or malformed id.
TestResult::TestResult() : creationTime(time(nullptr)), id(++resultCounter) {
    currentTimestamp(previousSent);
    previousReceived = previousSent;
    // Results can be made without a web server (tests): no name, port 0.
    HttpServer* server = HttpServer::getInstance();
    std::string address;
    if (server) {
        localName = server->getHostName();
        localPort = server->getPort();
        address = server->getIpAddress();
    }
    setProperty("localName", localName);
    setProperty("localPort", static_cast<int>(localPort));
    finalResults = "Test is still running...";
    // Built once, after the server's values were read. Without a server the host part is empty and
    // the port is 0.
    resultsUrl = "http://" + address + ":" + std::to_string(localPort) + "/results?id=" + std::to_string(id) +
                 "&format=html";
}

// Nothing to lock: whoever deletes the result was its last holder.
TestResult::~TestResult() = default;

// A finishTime of 0 means not finished yet, so a second TestDone, or one after a direct
// setFinishTime, changes only the state. The finish is recorded before outputToXml so that its
// properties exist by then. getState takes no lock and can return TestDone before the finish time
// is stored; a caller that needs both to agree holds lock() while reading.
void TestResult::setState(int newState) {
    Guard guard(mutex);
    state = newState;
    if (newState == TestDone && finishTime == 0) {
        setFinishTime();
        if (testType == TestTypePlugin) outputToXml();
    }
}

std::string TestResult::getResultsUrl() const {
    Guard guard(mutex);
    return resultsUrl;
}

void TestResult::setTimeLimit(int seconds) {
    setProperty("timeLimit", seconds);
    timeLimit = seconds;
}

std::string TestResult::getOutputPage() const {
    Guard guard(mutex);
    return outputPage;
}

void TestResult::setOutputPage(const std::string& page) {
    Guard guard(mutex);
    outputPage = page;
}

std::string TestResult::getUrl() const {
    Guard guard(mutex);
    return url;
}

void TestResult::setUrl(const std::string& text) {
    Guard guard(mutex);
    url = text;
    setProperty("URL", text);
}

std::string TestResult::getType() const {
    Guard guard(mutex);
    return typeText;
}

void TestResult::setType(const std::string& text) {
    Guard guard(mutex);
    typeText = text;
}

std::string TestResult::getTitle() const {
    Guard guard(mutex);
    return title;
}

void TestResult::setTitle(const std::string& text) {
    Guard guard(mutex);
    title = text;
    setProperty("title", text);
}

std::string TestResult::getExplanation() const {
    Guard guard(mutex);
    return explanation;
}

void TestResult::setExplanation(const std::string& html) {
    Guard guard(mutex);
    explanation = html;
}

std::string TestResult::getPortExplanation() const {
    Guard guard(mutex);
    return portExplanation;
}

void TestResult::setPortExplanation(const std::string& html) {
    Guard guard(mutex);
    portExplanation = html;
}

// Reads both bandwidth ports as they stand, so their setters have to run first; a port not yet set
// appears as 0. The outer guard keeps the page text and the property in step.
void TestResult::setBandwidthPortExplanation() {
    std::string text = "<br>Sent TCP packets from port " + std::to_string(localBandwidthPort) + " to remote port " +
                       std::to_string(remoteBandwidthPort) + ".</p>";
    Guard guard(mutex);
    setPortExplanation(text);
    setProperty("portExplanation", text);
}

std::string TestResult::getLocalName() const {
    Guard guard(mutex);
    return localName;
}

std::string TestResult::getRemoteName() const {
    Guard guard(mutex);
    return remoteName;
}

void TestResult::setRemoteName(const std::string& name) {
    Guard guard(mutex);
    remoteName = name;
}

void TestResult::setRemotePort(int port) {
    Guard guard(mutex);
    remotePort = port;
    setProperty("remotePort", port);
}

std::string TestResult::getLocalRole() const {
    Guard guard(mutex);
    return localRole;
}

void TestResult::setLocalRole(const std::string& role) {
    Guard guard(mutex);
    localRole = role;
    setProperty("localRole", role);
}

std::string TestResult::getRemoteRole() const {
    Guard guard(mutex);
    return remoteRole;
}

void TestResult::setRemoteRole(const std::string& role) {
    Guard guard(mutex);
    remoteRole = role;
    setProperty("remoteRole", role);
}

void TestResult::setBytesSent(int64_t bytes) {
    Guard guard(mutex);
    byteCount = bytes;
    // On 64-bit Linux int64_t is long, which fits the int, long long and double overloads of
    // setProperty equally well; without the cast the call would be ambiguous.
    setProperty("bytesSent", static_cast<long long>(bytes));
}

void TestResult::setBandwidth(int64_t bytesPerSecond) {
    Guard guard(mutex);
    bandwidth = bytesPerSecond;
    setProperty("bandwidth", static_cast<long long>(bytesPerSecond));
}

void TestResult::setRemoteReflectorPort(int port) {
    remoteReflectorPort = port;
    setProperty("remoteReflectorPort", port);
}

void TestResult::setLocalResponsePort(int port) {
    localResponsePort = port;
    setProperty("localResponsePort", port);
}

void TestResult::setRemoteBandwidthPort(int port) {
    remoteBandwidthPort = port;
    setProperty("remoteBandwidthPort", port);
}

void TestResult::setLocalBandwidthPort(int port) {
    localBandwidthPort = port;
    setProperty("localBandwidthPort", port);
}

void TestResult::setFinalResults(const std::string& html) {
    Guard guard(mutex);
    finalResults = html;
    if (ranEntireTime) finalResults += "<br>Test ran entire time period you asked for.";
    if (cancelled) finalResults += "<br>This test was cancelled by the user.";
    // The property gets the bare html; the added sentences go into finalResults only. Each call
    // replaces the earlier text, so sentences do not pile up.
    setProperty("finalResults", html);
}

std::string TestResult::getFinalResults() const {
    Guard guard(mutex);
    return finalResults;
}

void TestResult::setStartTime(time_t t) {
    Guard guard(mutex);
    startTime = t;
    // The time is recorded twice: start as readable local time, startTime as the plain number.
    setProperty("start", ctimeText(t));
    setProperty("startTime", static_cast<long long>(t));
}

void TestResult::setFinishTime() {
    Guard guard(mutex);
    finishTime = time(nullptr);
    setProperty("finish", ctimeText(finishTime));
    setProperty("finishTime", static_cast<long long>(finishTime));
}

int TestResult::getSecondsRemaining() const {
    // One read into a local, so the check and the subtraction use the same value. With a limit of
    // 60 and a start at 1000, the result is 15 at 1045 and -10 at 1070.
    time_t started = startTime;
    if (started <= 0) return -1;
    return static_cast<int>(timeLimit - (time(nullptr) - started));
}

// Only raises the flag: state and texts stay as they are, and the test has to look at the flag to
// stop. The cancel sentence appears if setFinalResults is called afterwards.
void TestResult::cancel() {
    Guard guard(mutex);
    cancelled = true;
}

// A bookmark title wins. Otherwise the title is composed at each call, so type 103 with kind 200
// gives "VoIP streaming test from A to B" for computers A and B.
std::string TestResult::getDisplayTitle() const {
    Guard guard(mutex);
    if (!bookmarkTitle.empty()) return bookmarkTitle;
    return std::string(displayPrefix(testType, streamingKind)) + "from " + localName + " to " + remoteName;
}

void TestResult::setBookmarkTitle(const std::string& text) {
    Guard guard(mutex);
    bookmarkTitle = text;
}

void TestResult::setDestination(const std::string& text) {
    Guard guard(mutex);
    destination = text;
}

std::string TestResult::getDestination() const {
    Guard guard(mutex);
    return destination;
}

void TestResult::copyParameters(const Parameters& params) {
    Guard guard(mutex);
    parameters.setParameters(params);
}

void TestResult::fillPageWithParameters(PageFill& fill, const std::vector<std::string>& names) const {
    Guard guard(mutex);
    for (const std::string& name : names) {
        // These values come from a request, so they are escaped before they enter the page. A
        // stored "host" fills "$host"; a listed name without a stored value is skipped.
        if (parameters.hasParameter(name)) fill.set("$" + name, htmlEscape(parameters.getParameter(name)));
    }
}

void TestResult::setStreamServerPeer(const in_addr& peer) {
    // The address is stored before the flag. mayBeCancelledBy reads them in the opposite order
    // without the lock, so once it sees the flag set, the address is there too.
    streamServerPeer = peer.s_addr;
    streamServerResult = true;
}

bool TestResult::mayBeCancelledBy(const in_addr& peer) const {
    // Without the flag, a result that never got a peer would match the all-zero address, since
    // streamServerPeer starts at 0. Only the address is compared, not the port.
    return streamServerResult && streamServerPeer == peer.s_addr;
}
