// The test forms of a running agent: first display with the defaults, the
// form shown again by its run command after failed checks (messages, marks,
// entered values), the start page and the test-choice page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/page_probe.h"
#include "support/sandbox.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

// Only the opening tag; the expectations add the messages and the closing tag themselves.
const std::string kRed = "<font size=\"4\" color=\"#FF0000\">";
// An invalid name is never looked up: it is simply not found.
const std::string kNowhere = "&lt;lab7&gt;";
// Requests that send this name fail their checks whatever else they hold, so the form comes back
// instead of a test starting. Its message comes after those of the other fields.
const std::string kNotFound = "The remote computer " + kNowhere + " could not be found.";

// GoogleTest builds a new fixture for each test, so each one has its own sandbox and agent, and a
// choice remembered in one test is not carried to the next by these objects.
class TestForms : public ::testing::Test {
protected:
    void SetUp() override { agent = sandbox.startAgent(); }

    // Returns the body even when an expectation failed, so the caller's checks still run and may
    // fail too. Status 200 is required of error texts and of forms shown again as well, not just
    // of first displays.
    std::string page(const std::string& path) {
        HttpReply reply = httpGet(sandbox.ports.control, path);
        EXPECT_TRUE(reply.ok) << path << "\n" << agent->out();
        EXPECT_EQ(reply.status, 200) << path;
        return reply.body;
    }

    // Compares the values as they stand in the markup, entities included, so an expected quote is
    // written &quot;. Fields left out of the list are not checked.
    void expectFields(const std::string& body, const Values& expected) {
        for (const auto& field : expected) EXPECT_EQ(fieldValue(body, field.first), field.second) << field.first;
    }

    // Declared before agent so that it is destroyed after it: the process handle goes while its
    // sandbox still exists.
    Sandbox sandbox;
    std::unique_ptr<RunningProcess> agent;
};

TEST_F(TestForms, FirstDisplayShowsTheDefaults) {
    std::string bandwidth = page("/bandwidthpage");
    EXPECT_NE(bandwidth.find("<title>Bandwidth Test</title>"), std::string::npos);
    // On a first display the port field still holds its literal placeholder; the form shown again
    // after failed checks carries the real port instead.
    expectFields(bandwidth, {{"remoteComputer", ""},
                             {"testSize", "1"},
                             {"timeLimit", "60"},
                             {"reportInterval", "1"},
                             {"refreshInterval", "10"},
                             {"testType", "bandwidth"},
                             {"portNumber", "$portNumber"},
                             {"format", "html"}});
    EXPECT_EQ(selectedOptions(bandwidth, "testSizeUnits"), Texts{"M Bytes"});
    EXPECT_EQ(messagesBlock(bandwidth), "");

    std::string response = page("/responsepage");
    EXPECT_NE(response.find("<title>Velmo Response Time Test</title>"), std::string::npos);
    expectFields(response, {{"remoteComputer", ""},
                            {"testSize", "100"},
                            {"pause", "200"},
                            {"repeatCount", "10"},
                            {"timeLimit", "15"},
                            {"refreshInterval", "5"},
                            {"testType", "response"}});
    // Unlike the other two forms, this one has no report interval, so the field must be missing
    // altogether rather than empty.
    EXPECT_EQ(response.find("name=\"reportInterval\""), std::string::npos);

    std::string streaming = page("/streamingpage");
    EXPECT_NE(streaming.find("<title>Velmo Streaming Data Performance Test</title>"), std::string::npos);
    expectFields(streaming, {{"packetSize", "1000"},
                             {"flowRate", "1"},
                             {"timeLimit", "30"},
                             {"reportInterval", "1"},
                             {"refreshInterval", "10"},
                             {"testType", "streaming"}});
    EXPECT_EQ(checkedRadios(streaming, "StreamTypeOption"), Texts{"voip"});
    EXPECT_EQ(selectedOptions(streaming, "rateUnits"), Texts{"M Bits / second"});

    // These two placeholders must have been filled in on all three pages. $portNumber is left out
    // because the bandwidth form is expected to show it.
    for (const std::string* body : {&bandwidth, &response, &streaming}) {
        EXPECT_EQ(body->find("$messages"), std::string::npos);
        EXPECT_EQ(body->find("$localComputer"), std::string::npos);
        EXPECT_NE(body->find("(This is the control computer.)"), std::string::npos);
    }
}

TEST_F(TestForms, FailedChecksShowTheFormAgainWithTheValuesEntered) {
    // A typed value that tries to leave its attribute goes back escaped, once.
    std::string body = page("/bandwidth?remoteComputer=%3Clab7%3E&testSize=%22%3E%3Cb%3E&testSizeUnits=K+Bits"
                            "&timeLimit=20&reportInterval=5&refreshInterval=7&format=html&portNumber=99");
    // The size decodes to "><b>, which is no number, so it draws both the number message and the
    // range message. The unclosed paragraph and the double space belong to the expected text,
    // since the comparison is exact. The name stands first in the query, yet its message comes
    // last.
    EXPECT_EQ(messagesBlock(body), kRed + "<p>Please enter a number for the test file size.<p>" +
                                       "<p>Please enter a test size between 1 byte and  1 gigabyte.</p>" + kNotFound +
                                       "</font>");
    EXPECT_EQ(selectedOptions(body, "testSizeUnits"), Texts{"K Bits"});
    // The size must be escaped exactly once: unescaped it would close the attribute, and escaped
    // twice it would begin with &amp;quot;. The other numbers differ from the form's defaults of
    // 60, 1 and 10, so a form that merely fell back to its defaults would fail here.
    expectFields(body, {{"testSize", "&quot;&gt;&lt;b&gt;"},
                        {"timeLimit", "20"},
                        {"reportInterval", "5"},
                        {"refreshInterval", "7"},
                        // The remembered remote computer, not the typed one; the port this agent knows.
                        {"remoteComputer", ""},
                        {"portNumber", "4044"}});

    body = page("/streaming?remoteComputer=%3Clab7%3E&StreamTypeOption=custom&packetSize=99&flowRate=5"
                "&rateUnits=K+Bytes+%2F+second&timeLimit=30&reportInterval=1&refreshInterval=10&format=html");
    // 99 is one below the smallest packet size, while a flow rate of 5 K Bytes / second is within
    // its limits and adds no message.
    EXPECT_EQ(messagesBlock(body), kRed + "<p>Please enter a packet size between 100 and 1500.</p>" + kNotFound + "</font>");
    EXPECT_EQ(checkedRadios(body, "StreamTypeOption"), Texts{"custom"});
    EXPECT_EQ(selectedOptions(body, "rateUnits"), Texts{"K Bytes / second"});
    expectFields(body, {{"packetSize", "99"}, {"flowRate", "5"}});

    // A preset stream never checks the custom fields.
    body = page("/streaming?remoteComputer=%3Clab7%3E&StreamTypeOption=video&packetSize=x&flowRate=x"
                "&timeLimit=30&reportInterval=1&refreshInterval=10&format=html");
    EXPECT_EQ(messagesBlock(body), kRed + kNotFound + "</font>");
    EXPECT_EQ(checkedRadios(body, "StreamTypeOption"), Texts{"video"});
    // The query names no unit, and the form shown again marks none: the default of M Bits / second
    // belongs to the first display only.
    EXPECT_EQ(selectedOptions(body, "rateUnits"), Texts{});

    body = page("/response?remoteComputer=%3Clab7%3E&testSize=100&pause=200&repeatCount=10&timeLimit=15"
                "&refreshInterval=5&format=html");
    // The name is the only thing wrong here, so no other message may appear and the accepted
    // values must still come back.
    EXPECT_EQ(messagesBlock(body), kRed + kNotFound + "</font>");
    expectFields(body, {{"testSize", "100"}, {"pause", "200"}, {"repeatCount", "10"}, {"timeLimit", "15"}});
}

// Each row breaks several fields at once to show that checking goes on after the first failure.
// Text that is no number draws a number message followed by the range message, while a number
// outside its limits draws the range message alone: in the first row testSize=abc gives two
// messages and timeLimit=0 gives one.
TEST_F(TestForms, EveryFailedCheckIsListedInTableOrder) {
    // The rows also hold values that must stay silent: an empty dscp, a packet size of 1500 and a
    // refresh interval of 60. 4295 M Bytes, with M as a million, is 4,295,000,000 bytes, just
    // above 2^32 = 4,294,967,296; wrapped to 32 bits it would be 32,704 and pass. The last row
    // names no stream type, and its packet and rate fields are checked as for a custom one.
    struct Case {
        // Path and query without remoteComputer and format, which the loop below adds.
        const char* query;
        // Only the messages of the row's own fields; the red font tag and the line about the name
        // are put around them in the comparison.
        std::string messages;
    } cases[] = {
        {"/bandwidth?testSize=abc&testSizeUnits=M+Bytes&dscp=x&timeLimit=0&reportInterval=abc&refreshInterval=61",
         "<p>Please enter a number for the test file size.<p>"
         "<p>Please enter a test size between 1 byte and  1 gigabyte.</p>"
         "<p>Please enter a number for the DSCP value.</p>"
         "<p>Please enter DSCP value between 0 and 63 (decimal).</p>"
         "<p>Please enter a time limit between 1 and 60 seconds.</p>"
         "<p>Please enter number for the list progress interval.</p>"
         "<p>Please enter a list progress interval between 1 and 60 seconds.</p>"
         "<p>Please enter time to wait before refreshing the screen between 1 and 60 seconds.</p>"},
        // Too large for 32 bits counts as out of range; nothing wraps.
        {"/bandwidth?testSize=4295&testSizeUnits=M+Bytes&dscp=64&timeLimit=x&reportInterval=1&refreshInterval=x",
         "<p>Please enter a test size between 1 byte and  1 gigabyte.</p>"
         "<p>Please enter DSCP value between 0 and 63 (decimal).</p>"
         "<p>Please enter number for the time limit.</p>"
         "<p>Please enter a time limit between 1 and 60 seconds.</p>"
         "<p>Please enter number for the time to wait before refreshing the screen.</p>"
         "<p>Please enter time to wait before refreshing the screen between 1 and 60 seconds.</p>"},
        // No unit chosen: its own message instead of a size of zero.
        {"/bandwidth?testSize=5&timeLimit=60&reportInterval=1&refreshInterval=10",
         "<p>Please choose the unit of the test file size.</p>"},
        {"/response?testSize=99&pause=x&repeatCount=0&dscp=&timeLimit=99999999999&refreshInterval=0",
         "<p>Please enter a test packet size between 100 and 1500.</p>"
         "<p>Please enter a number for the pause between packets time.<p>"
         "<p>Please enter a pause between packets time between 50 and 10,000 milliseconds.</p>"
         "<p>Please enter a repeat count of at least 1.</p>"
         "<p>Please enter a time limit between 1 and 60 seconds.</p>"
         "<p>Please enter time to wait before refreshing the screen between 1 and 60 seconds.</p>"},
        {"/response?testSize=x&pause=10001&repeatCount=many&timeLimit=15&refreshInterval=x",
         "<p>Please enter a number for the test packet size.<p>"
         "<p>Please enter a test packet size between 100 and 1500.</p>"
         "<p>Please enter a pause between packets time between 50 and 10,000 milliseconds.</p>"
         "<p>Please enter a number for the repeat count.</p>"
         "<p>Please enter a repeat count of at least 1.</p>"
         "<p>Please enter a number for the time to wait before refreshing the screen.</p>"
         "<p>Please enter time to wait before refreshing the screen between 1 and 60 seconds.</p>"},
        {"/streaming?StreamTypeOption=custom&packetSize=x&flowRate=11&rateUnits=M+Bits+%2F+second&timeLimit=61"
         "&reportInterval=0&refreshInterval=x",
         "<p>Please enter a number for the packet size.</p>"
         "<p>Please enter a packet size between 100 and 1500.</p>"
         "<p>Please enter a rate between 1 and 10,000,000 bits per second.</p>"
         "<p>Please enter a time limit between 1 and 60 seconds.</p>"
         "<p>Please enter a list progress interval between 1 and 60 seconds.</p>"
         "<p>Please enter a number for the time to wait before refreshing the screen.</p>"
         "<p>Please enter a time to wait before refreshing the screen between 1 and 60 seconds.</p>"},
        {"/streaming?packetSize=1500&flowRate=y&rateUnits=Bits&timeLimit=60&reportInterval=x&refreshInterval=60",
         "<p>Please enter a number for the flow rate.</p>"
         "<p>Please choose the unit of the flow rate.</p>"
         "<p>Please enter a number for the list progress interval.</p>"
         "<p>Please enter a list progress interval between 1 and 60 seconds.</p>"},
    };
    for (const Case& c : cases) {
        // The rows share the same expectations, so a failure is told apart only by the query named
        // here.
        SCOPED_TRACE(c.query);
        // "format" html or absent: both run the checks.
        for (const char* format : {"&format=html", ""}) {
            std::string body = page(std::string(c.query) + "&remoteComputer=%3Clab7%3E" + format);
            // Comparing the whole block also catches a message that is extra, repeated or out of
            // order, which a search for single sentences would miss.
            EXPECT_EQ(messagesBlock(body), kRed + c.messages + kNotFound + "</font>");
        }
    }
}

// The query carries parameters named like marks, one of them with a leading $, and a messages
// parameter. The selected options, the checked radio and the message block must follow from the
// real fields alone.
TEST_F(TestForms, MarksComeOnlyFromTheServer) {
    // Neither a mark named in the query nor a value smuggled into it reaches the page.
    std::string body = page("/bandwidth?testSize=0&testSizeUnits=Bytes&mbytesselected=SELECTED"
                            "&%24kbitsselected=SELECTED&bytesselected=x&timeLimit=1&reportInterval=1"
                            "&refreshInterval=1&remoteComputer=%3Clab7%3E&messages=%3Cb%3E");
    // Bytes is the unit really sent; the SECOND mark parameters for the M Bytes and K Bits options
    // must not select those as well.
    EXPECT_EQ(selectedOptions(body, "testSizeUnits"), Texts{"Bytes"});
    // A size of 0 is below the limit of 1 byte and gives the one field message; the <b> sent as
    // messages must not show up beside it.
    EXPECT_EQ(messagesBlock(body), kRed + "<p>Please enter a test size between 1 byte and  1 gigabyte.</p>" +
                                       kNotFound + "</font>");
    body = page("/streaming?StreamTypeOption=voip&voipchecked=x&customchecked=CHECKED&rateUnits=nothing"
                "&timeLimit=1&reportInterval=1&refreshInterval=1&remoteComputer=%3Clab7%3E");
    // The preset was sent as the stream type, so customchecked=CHECKED must not add a second
    // checked button. The unknown unit on the next line selects nothing rather than falling back
    // to a default.
    EXPECT_EQ(checkedRadios(body, "StreamTypeOption"), Texts{"voip"});
    EXPECT_EQ(selectedOptions(body, "rateUnits"), Texts{});
    // Outside requests cannot make a form page think it is being shown again.
    body = page("/bandwidthpage?messages=%3Cscript%3E&%24testSize=9");
    // The form page must come up as on a first display: no message block, and a size of 1 rather
    // than the 9 sent under the placeholder's own name.
    EXPECT_EQ(messagesBlock(body), "");
    EXPECT_EQ(fieldValue(body, "testSize"), "1");
}

TEST_F(TestForms, VoipHelpIsServedAsStored) {
    HttpReply reply = httpGet(sandbox.ports.control, "/voip_help.htm");
    // Fatal, because comparing the body of a failed fetch with the file would only add a
    // misleading second failure.
    ASSERT_TRUE(reply.ok);
    // Equal to the last byte, so nothing in this page may be filled in or rewritten on its way
    // out.
    EXPECT_EQ(reply.body, sandbox.readFile("htdocs/voip_help.htm"));
    // Guards the comparison above, which two empty strings would satisfy too.
    EXPECT_NE(reply.body.find("<title>Home</title>"), std::string::npos);
}

TEST_F(TestForms, StartPageIsFilledAtTheBareAddress) {
    char host[256] = "";
    gethostname(host, sizeof host);
    // Built from this machine's host name and the sandbox's control port, so it holds only if the
    // agent fills in both where the page has its placeholders.
    const std::string bookmark = "var bookmarkurl = \"http://" + std::string(host) + ":" +
                                 std::to_string(sandbox.ports.control) + "\";";
    // The bare address and the named page must both be filled in; serving the stored file
    // untouched for either would leave $hostName in it.
    for (const char* path : {"/", "/index.htm"}) {
        std::string body = page(path);
        EXPECT_NE(body.find("<title>Welcome to Velmo</title>"), std::string::npos) << path;
        EXPECT_NE(body.find(bookmark), std::string::npos) << body;
        EXPECT_NE(body.find("var bookmarktitle = \"Velmo on " + std::string(host) + "\";"), std::string::npos);
        EXPECT_EQ(body.find("$hostName"), std::string::npos);
        EXPECT_NE(body.find("<a href=\"firstpage\">Start a new test</a>"), std::string::npos);
    }
}

// The agent keeps the choice, not the client: collectTestParams sets it and a later firstpage
// shows it. The order of the requests therefore matters throughout this test.
TEST_F(TestForms, TestMenuRemembersTheLastChoice) {
    // Fetches the menu anew on each call, so it reports what the agent remembers at that moment.
    auto marked = [this] { return checkedRadios(page("/firstpage"), "testType"); };
    EXPECT_EQ(marked(), Texts{"Response Time"});
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(fieldValue(page("/firstpage"), "computerName"), host);

    // Pairs what is sent with the form it must lead to and the button the menu must mark
    // afterwards. The two can differ: Voice leads to the streaming form and marks Streaming Audio
    // & Video, just as that choice itself does.
    struct Choice {
        const char* testType;
        const char* title;
        const char* marked;
    } choices[] = {
        // Attribute values as the page writes them.
        {"Voice", "<title>Velmo Streaming Data Performance Test</title>", "Streaming Audio &amp; Video"},
        {"Bandwidth+Copy+Speed", "<title>Bandwidth Test</title>", "Bandwidth Copy Speed"},
        {"Streaming+Audio+%26+Video", "<title>Velmo Streaming Data Performance Test</title>",
         "Streaming Audio &amp; Video"},
        {"Response+Time", "<title>Velmo Response Time Test</title>", "Response Time"},
    };
    // Response Time comes last, after the streaming choice, so its mark shows a real change back
    // and not the state the agent started with.
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.testType);
        std::string body = page(std::string("/collectTestParams?testType=") + choice.testType + "&next=Next...");
        EXPECT_NE(body.find(choice.title), std::string::npos);
        EXPECT_EQ(marked(), Texts{choice.marked});
    }

    // Unknown test types, letter case counting, change nothing.
    page("/collectTestParams?testType=Bandwidth+Copy+Speed");
    // Bandwidth Copy Speed was chosen just before because it is not the starting choice: had
    // Response Time been remembered, accepting "response time" or falling back to the default
    // would look the same as changing nothing.
    struct Unknown {
        const char* query;
        const char* shown;
    } unknown[] = {{"?testType=response+time", "response time"},
                   {"?testType=%3Cscript%3E", "&lt;script&gt;"},
                   {"", ""}};
    for (const Unknown& u : unknown) {
        std::string body = page(std::string("/collectTestParams") + u.query);
        // The whole body is compared, line end included, so no form may follow the message. The
        // type is echoed escaped, and a missing one leaves nothing after the colon and space.
        EXPECT_EQ(body, std::string("Internal error, invalid test type: ") + u.shown + "\r\n");
    }
    EXPECT_EQ(marked(), Texts{"Bandwidth Copy Speed"});
}

}  // namespace
