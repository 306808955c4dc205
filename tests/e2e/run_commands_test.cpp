// The run commands of a running agent toward a second agent on loopback: the
// XML path (the program names the remote control port), its refusals, the
// wait for the end, and the HTML path, which finds the remote agent on the
// candidate ports and so runs in a private network namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shared/private_network.h"
#include "support/agent_client.h"
#include "support/page_probe.h"
#include "support/sandbox.h"

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Drives sandboxed agents as separate processes through HTTP requests and compares their answers
// with texts put together here. runCases supplies three requests with the values expected from
// them, and expectResult looks at one started run in both its XML and HTML forms. An agent numbers
// its runs from 1, so a test body keeps its own id and raises it once per accepted request; a
// start that is missed or added shifts the numbers that follow. RunCommands owns the two
// sandboxes, and its HTML test is skipped where no private network can be had.
const int kCandidateBase = 4044;

// The buffer starts as zeros and the result of gethostname is not looked at, so a call that fails
// without writing gives an empty name. The agent is expected to use this same name in its URLs and
// in localName.
std::string hostName() {
    char host[256] = "";
    gethostname(host, sizeof host);
    return host;
}

// Returns the body alone. For a number that was never given out the agent sends an apology text
// instead of results, which the refusal test uses to show that nothing ran.
std::string resultsXml(int port, int id) {
    return httpGet(port, "/results?id=" + std::to_string(id) + "&format=xml").body;
}

// Looks once and does not wait, so a test can tell an answer sent after the end of a run from one
// sent during it.
bool isDone(int port, int id) { return xmlValue(resultsXml(port, id), "done") == "1"; }

// Blocks until the run ends or the limit passes. The loops over the run cases call it before the
// next request, so one run is over before another begins.
bool waitUntilDone(int port, int id) { return AgentClient(port).waitUntilDone(id, 15000); }

// The elements the command writes, up to the one the thread's constructor adds last.
Elements written(const std::string& xml) {
    // The value of done depends on when the page is read, so it is left out of the comparison.
    // Stopping after remotePort keeps out whatever a running test adds later; without a remotePort
    // the whole document is returned.
    Elements elements;
    for (const auto& element : xmlElements(xml)) {
        if (element.first != "done") elements.push_back(element);
        if (element.first == "remotePort") break;
    }
    return elements;
}

// The URL as the results document writes it.
std::string ampersandsEscaped(const std::string& url) {
    // Replaces just the ampersand, which is enough for the URLs built here: they hold no quotes or
    // angle brackets. Escapes such as %2F and plus signs stay as they were sent.
    std::string text;
    for (char c : url) text += c == '&' ? std::string("&amp;") : std::string(1, c);
    return text;
}

// Builds the whole row as one string, so a single search checks the names, their order and that no
// column comes before, between or after them. Names go in unescaped because some hold line break
// tags.
std::string columnsHtml(const std::vector<std::string>& names) {
    std::string html = "<tr>";
    for (const std::string& name : names) html += "<td><b>" + name + "</b></td>";
    return html + "</tr>";
}

// Goes with the dscp=46 that the XML test adds to each query. It is searched for byte by byte, so
// spelling and double spaces have to match the agent's text exactly.
const std::string kEf =
    "<br>Attempting to use a DSCP (DiffServ code point) that network devices may (if they have been set properly) "
    "use to classify and adjustthe quality of service given to this test.  DSCP is 46.  "
    "<b>EF (Expedited Forwarding, use for voice and video.)</b>";

// What each command makes of a small test toward the remote agent.
struct RunCase {
    // Command name and parameters without the leading slash; the tests append format, remote
    // computer and port to it.
    std::string query;
    // Also decides which type element expectResult expects, so a changed title has to be changed
    // there too.
    std::string title;
    // Expected twice: as elements of the XML document and as table cells of the HTML page.
    std::string localRole, remoteRole;
    std::vector<std::string> columns;
    std::string explanation;  // without the verification and DSCP sentences
    Elements own;             // the command's own properties
    bool urlLast;             // the URL property after the own ones
};

// The two names go into the explanation sentences only. The queries carry no address, so each test
// can add its own way of naming the remote agent.
std::vector<RunCase> runCases(const std::string& local, const std::string& remote) {
    // Two K Bytes must come out as 2000 bytes, so K counts as 1000. The voip choice sets its own
    // packet size, which is why the unusable packetSize=x does no harm: 172 bytes each 20.00
    // milliseconds is 50 packets a second, and 50 times 172 gives the rate 8600. The first case
    // also shows that a report interval of 5 is accepted with a time limit of 2.
    return {
        {"bandwidth?testSize=2&testSizeUnits=K+Bytes&timeLimit=2&reportInterval=5&refreshInterval=9",
         "Bandwidth Test",
         "Source",
         "Destination",
         {"Report", "Min:Sec", "Interval", "Bytes Sent", "Total Bytes", "Bandwidth"},
         "Copy data from <b>" + local + "</b> to <b>" + remote +
             "</b> and calculate how many bytes can be sent per second.  Copy <b>2000</b> bytes.  "
             "Spend no more than <b>2</b> seconds.  ",
         {{"testFileSize", "2000"}},
         false},
        {"response?testSize=120&pause=50&repeatCount=3&timeLimit=2&refreshInterval=4",
         "Round Trip Response Time Test",
         "Source",
         "Packet reflector",
         {"Report", "Min:Sec", "Packets<br>Sent / Received", "Travel time<br>(Each way)",
          "Delay time<br>at remote reflector", "Average travel time<br>for all packets"},
         "Send <b>120</b> byte packets from <b>" + local + "</b> to a packet reflector running on <b>" + remote +
             "</b> which will send them back.  Measure the round trip time.  Repeat this <b>3</b> times.  "
             "Spend no more than <b>2</b> seconds.  ",
         {{"payload", "120"}, {"repeat", "3"}, {"pause", "50"}, {"timeLimit", "2"}},
         false},
        {"streaming?StreamTypeOption=voip&packetSize=x&timeLimit=2&reportInterval=1&refreshInterval=1",
         "Streaming Media Simulation Test",
         "Player or Viewer",
         "Media Source",
         {"Report", "Min:Sec", "No.<br>Packets", "Lost", "%Lost", "Max<br>gap", "Max<br>Jitter<br>MilliSec",
          "Average<br>Jitter<br>MilliSec"},
         "Tell the remote computer <b>" + remote +
             "</b> to send a simulated media stream with a fixed bit rate to the local computer <b>" + local +
             ".</b>  Measure packet loss and jitter (variation in arrival time between packets.)  Each UDP packet "
             "payload carries <b>172</b> bytes.  Wait for <b>20.00</b> milliseconds between packets.  "
             "Run this test for <b>2</b> seconds.  ",
         {{"payload", "172"}, {"interval", "20.00"}, {"rate", "8600"}},
         true},
    };
}

// Checks the result of one run as its pages show it.
void expectResult(int port, int id, const RunCase& run, const std::string& url, int remoteControlPort,
                  const std::string& tail) {
    // The elements are compared as an ordered list, so the order of the insertions below is part
    // of what is checked. A title that is neither of the two named here counts as Response.
    Elements expected = {{"type", run.title == "Bandwidth Test" ? "Bandwidth"
                                  : run.title == "Streaming Media Simulation Test" ? "Streaming"
                                                                                   : "Response"},
                         {"id", std::to_string(id)},
                         {"localName", hostName()},
                         {"localPort", std::to_string(port)},
                         {"localRole", run.localRole},
                         {"remoteRole", run.remoteRole},
                         {"title", run.title}};
    // These four are the same for each command and stand between the title part and the command's
    // own properties.
    const Elements shared = {{"localComputer", hostName()},
                             {"localControlPort", std::to_string(port)},
                             {"remoteComputer", "127.0.0.1"},
                             {"remoteControlPort", std::to_string(remoteControlPort)}};
    const std::string urlText = ampersandsEscaped(url);
    // The URL has two possible places. For the response case it comes right after the title and
    // before localComputer; for streaming it follows rate and comes just before remotePort.
    if (!run.urlLast) expected.emplace_back("URL", urlText);
    expected.insert(expected.end(), shared.begin(), shared.end());
    expected.insert(expected.end(), run.own.begin(), run.own.end());
    if (run.urlLast) expected.emplace_back("URL", urlText);
    expected.emplace_back("remotePort", std::to_string(remoteControlPort));
    // A mismatch here does not stop the function, so the page checks below still report.
    EXPECT_EQ(written(resultsXml(port, id)), expected);

    // The run may still be going on while this page is fetched, so only parts that do not change
    // with progress are looked for.
    std::string page = httpGet(port, "/results?id=" + std::to_string(id) + "&format=html").body;
    EXPECT_NE(page.find("<h1>Velmo&trade;&nbsp;" + run.title + "</h1>"), std::string::npos);
    // The closing paragraph tag is part of the search, so a further sentence after the tail would
    // fail the check.
    EXPECT_NE(page.find(run.explanation + tail + "</p>"), std::string::npos) << page;
    EXPECT_NE(page.find(columnsHtml(run.columns)), std::string::npos);
    // The bracket before the role ties the match to the start of the text: a cell with Media
    // Source does not pass for Source.
    EXPECT_NE(page.find(">" + run.localRole + "</td>"), std::string::npos);
    EXPECT_NE(page.find(">" + run.remoteRole + "</td>"), std::string::npos);
}

class RunCommands : public ::testing::Test {
protected:
    // Where allowed, every test runs where no other agent can be found on the
    // candidate ports: the test threads look there for the remote agent.
    void SetUp() override { privateNetwork = enterPrivateNetwork(whyNotPrivate); }

    // Ports have to be chosen before this call, as the HTML test does with useBase. A failed
    // ASSERT in here leaves this function but not the test that called it.
    void startBoth() {
        agent = local.startAgent();
        remoteAgent = remote.startAgent();
        ASSERT_TRUE(waitForAgent(local.ports.control, 10000));
        ASSERT_TRUE(waitForAgent(remote.ports.control, 10000));
    }
    // The whole body of an accepted XML request: the address, then two line ends. It names the
    // host, although the tests send their requests to loopback.
    std::string xmlUrl(int id) const {
        return "http://" + hostName() + ":" + std::to_string(local.ports.control) + "/results?id=" + std::to_string(id) +
               "&format=xml\r\n\r\n";
    }

    // When false, only the HTML test is skipped, with whyNotPrivate as its reason; the others name
    // the remote port themselves and run anyway.
    bool privateNetwork = false;
    std::string whyNotPrivate;
    // The local agent receives the commands, the remote one is what they are aimed at. Each test
    // gets new ones, so run numbers start at 1 again.
    Sandbox local, remote;
    // Declared after the sandboxes and therefore destroyed before them.
    std::unique_ptr<RunningProcess> agent, remoteAgent;
};

TEST_F(RunCommands, XmlPathStartsEachTestWithTheGivenRemotePort) {
    startBoth();
    const int port = local.ports.control;
    const std::string remotePort = std::to_string(remote.ports.control);
    int id = 0;
    for (const RunCase& run : runCases(hostName(), "127.0.0.1")) {
        SCOPED_TRACE(run.query);
        // The real control port of the remote agent is passed, so this path works wherever the
        // sandbox put that agent.
        const std::string query = run.query + "&format=xml&dscp=46&remoteComputer=127.0.0.1&portNumber=" + remotePort;
        HttpReply reply = httpGet(port, "/" + query);
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, xmlUrl(++id));
        // The recorded URL is expected with the host name, though the request itself went to
        // loopback.
        expectResult(port, id, run, "http://" + hostName() + ":" + std::to_string(port) + "/" + query,
                     remote.ports.control, kEf);
        EXPECT_TRUE(waitUntilDone(port, id));
    }
    // The last remote computer is remembered for the forms.
    EXPECT_EQ(fieldValue(httpGet(port, "/responsepage").body, "remoteComputer"), "127.0.0.1");
}

// Each of the four spellings must hold the answer back until the run is over.
TEST_F(RunCommands, RefreshOffAnswersOnceTheTestHasEnded) {
    startBoth();
    const std::string base = "/response?format=xml&testSize=100&pause=50&repeatCount=2&timeLimit=2"
                             "&refreshInterval=1&remoteComputer=127.0.0.1&portNumber=" +
                             std::to_string(remote.ports.control) + "&refresh=";
    int id = 0;
    for (const char* refresh : {"off", "false", "OFF", "FALSE"}) {
        HttpReply reply = httpGet(local.ports.control, base + refresh, {}, 20000);
        ASSERT_TRUE(reply.ok) << refresh;
        EXPECT_EQ(reply.body, xmlUrl(++id));
        // Asked once, right after the answer: if the agent had replied early, the run of two
        // packets with pauses of 50 could still be open.
        EXPECT_TRUE(isDone(local.ports.control, id)) << refresh;
    }
}

// Only the local agent is started, since a refusal has to come from checking the values and not
// from contacting the remote computer.
TEST_F(RunCommands, XmlPathRefusesWhatNoTestCanRunWith) {
    agent = local.startAgent();
    // Each case overrides some of a test's values; the first value of a key wins.
    const std::string bandwidth = "&testSize=1&testSizeUnits=Bytes&timeLimit=1&reportInterval=1&refreshInterval=1";
    const std::string response = "&testSize=100&pause=50&repeatCount=1&timeLimit=1&refreshInterval=1";
    // The custom type is used because packetSize and flowRate are then taken from the request.
    const std::string custom = "&StreamTypeOption=custom&packetSize=100&flowRate=1&rateUnits=Bytes&timeLimit=1"
                               "&reportInterval=1&refreshInterval=1";
    auto path = [](const char* command, const std::string& changed, const std::string& values) {
        return std::string("/") + command + "?format=xml&" + changed + "&remoteComputer=127.0.0.1" + values;
    };
    // The unit cases lie just past a limit: 2148 M Bytes is 2148000000, above 2147483647, and 11 M
    // Bits is 11000000 / 8 = 1375000 bytes, above 1250000.
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {path("bandwidth", "testSize=0", bandwidth), "testSize in testSizeUnits must be a number from 1 to 2147483647 bytes."},
        {path("bandwidth", "testSize=2148&testSizeUnits=M+Bytes", bandwidth),
         "testSize in testSizeUnits must be a number from 1 to 2147483647 bytes."},
        {path("bandwidth", "testSizeUnits=Gigs", bandwidth), "testSizeUnits is not one of the unit texts of the form."},
        {path("bandwidth", "timeLimit=0", bandwidth), "timeLimit must be a number from 1 to 3600 seconds."},
        {path("bandwidth", "timeLimit=3601", bandwidth), "timeLimit must be a number from 1 to 3600 seconds."},
        {path("bandwidth", "dscp=99", bandwidth), "dscp must be a number from -1 to 63."},
        {path("bandwidth", "dscp=x", bandwidth), "dscp must be a number from -1 to 63."},
        {path("bandwidth", "reportInterval=0", bandwidth), "reportInterval must be a number from 1 to 3600 seconds."},
        {path("bandwidth", "portNumber=70000", bandwidth), "portNumber must be a number from 1 to 65535."},
        {path("bandwidth", "remoteComputer=a%20b", bandwidth), "remoteComputer must be a host name or an IPv4 address."},
        {path("bandwidth", "remoteComputer=", bandwidth), "remoteComputer must be a host name or an IPv4 address."},
        {path("response", "testSize=51", response), "testSize must be a number from 52 to 2000 bytes."},
        {path("response", "testSize=2001", response), "testSize must be a number from 52 to 2000 bytes."},
        {path("response", "pause=0", response), "pause must be a number from 1 to 60000 milliseconds."},
        {path("response", "repeatCount=0", response), "repeatCount must be a number from 1 to 2147483647 packets."},
        {path("response", "refreshInterval=-1", response), "refreshInterval must be a number from 1 to 3600 seconds."},
        {path("streaming", "packetSize=27", custom), "packetSize must be a number from 28 to 2000 bytes."},
        {path("streaming", "flowRate=0", custom),
         "flowRate in rateUnits must be a number from 1 to 1250000 bytes per second."},
        {path("streaming", "flowRate=11&rateUnits=M+Bits+%2F+second", custom),
         "flowRate in rateUnits must be a number from 1 to 1250000 bytes per second."},
    };
    for (const Case& c : cases) {
        HttpReply reply = httpGet(local.ports.control, c.path);
        ASSERT_TRUE(reply.ok) << c.path;
        EXPECT_EQ(reply.status, 200);
        // The full body is compared, so a refusal names one problem and nothing else. It comes
        // with status 200, which means a program has to read the text to notice it.
        EXPECT_EQ(reply.body, "Error: " + c.error + "\r\n\r\n") << c.path;
    }
    // Nothing was started.
    EXPECT_NE(resultsXml(local.ports.control, 1).find("Sorry, no data is available for test number 1."),
              std::string::npos);

    // The edges of what the forms accept, and what only programs ask for, still run.
    for (const std::string& accepted :
         {path("bandwidth", "testSize=1000&testSizeUnits=M+Bytes&dscp=-1", bandwidth),
          path("response", "testSize=52&pause=10000&dscp=0", response),
          path("response", "testSize=2000&timeLimit=3600&repeatCount=2147483647", response),
          path("streaming", "packetSize=28&flowRate=10&rateUnits=M+Bits+%2F+second&timeLimit=60&dscp=63", custom),
          path("streaming", "packetSize=2000&portNumber=65535", custom)}) {
        // Ten M Bits is exactly 1250000 bytes a second and still allowed. Only the start of the
        // answer is checked and the runs are not waited for, as one of them may last 3600 seconds.
        HttpReply reply = httpGet(local.ports.control, accepted);
        EXPECT_EQ(reply.body.rfind("http://", 0), 0u) << accepted << "\n" << reply.body;
    }
}

// The HTML path: the remote agent is found through the candidate ports, so it
// runs on the first base, in a private network where that base is free.
TEST_F(RunCommands, HtmlPathFindsTheRemoteAgentAndRedirectsToTheResults) {
    // Outside a private network another agent could hold the candidate base or answer the search,
    // so the test is skipped before it claims that port.
    if (!privateNetwork) GTEST_SKIP() << whyNotPrivate;
    remote.useBase(kCandidateBase);
    startBoth();
    const int port = local.ports.control;
    // The redirect keeps the address the browser used, unlike the XML answer, which names the
    // host.
    const std::string resultsBase = "http://127.0.0.1:" + std::to_string(port) + "/results?id=";
    int id = 0;
    for (const RunCase& run : runCases(hostName(), "127.0.0.1")) {
        SCOPED_TRACE(run.query);
        // A port typed into the form is not what the test uses.
        const std::string query = run.query + "&format=html&verifyVelmoComputer=ON&remoteComputer=127.0.0.1"
                                              "&portNumber=1&run=Run+Test";
        HttpReply reply = httpGet(port, "/" + query);
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 302) << reply.body;
        EXPECT_EQ(reply.header("Location"), resultsBase + std::to_string(++id) + "&format=html");
        // The recorded URL still holds portNumber=1, while the remote port in the results has to
        // be the one found by the search. No dscp is sent, so the verification sentence takes the
        // place of the DSCP text.
        expectResult(port, id, run, "http://" + hostName() + ":" + std::to_string(port) + "/" + query, kCandidateBase,
                     "Verify that the remote computer is running Velmo first.");
        EXPECT_TRUE(waitUntilDone(port, id));
    }
    // Without a format the checks run and the answer is the XML address.
    HttpReply reply = httpGet(port, "/" + runCases(hostName(), "127.0.0.1")[0].query + "&remoteComputer=127.0.0.1");
    EXPECT_EQ(reply.body, xmlUrl(++id));
    EXPECT_TRUE(waitUntilDone(port, id));

    // Only the exact words wait: "Off" answers while the test still runs.
    const std::string stream = "/streaming?format=xml&StreamTypeOption=voip&timeLimit=2&reportInterval=1"
                               "&refreshInterval=1&remoteComputer=127.0.0.1&refresh=";
    reply = httpGet(port, stream + "Off");
    EXPECT_EQ(reply.body, xmlUrl(++id));
    // The stream has a time limit of two seconds, so a look right after an immediate answer finds
    // it unfinished.
    EXPECT_FALSE(isDone(port, id));
    reply = httpGet(port, stream + "off", {}, 20000);
    EXPECT_EQ(reply.body, xmlUrl(++id));
    EXPECT_TRUE(isDone(port, id));
}

}  // namespace
