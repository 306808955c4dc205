// The results, debug and cancel commands run in-process on results that only
// a running test could make from outside, over a real loopback connection.
#include "agent/results/results_commands.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "agent/core/page_fill.h"
#include "agent/results/cancel_commands.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"

namespace {

// Not 127.0.0.1, so a link built from the connection shows where it came from.
const char* const kLocalAddress = "127.0.0.2";
// The port is 0 because the server is constructed with port 0 and not run in these tests.
const char* const kLocalUrl = "http://127.0.0.2:0";
// Written raw into a page, this would close the script element and open another, so each place it
// lands must escape it in its own way.
const char* const kAttack = "</script><script>alert(1)</script>";

// Runs the commands directly, without the server's dispatch, on results made through the test log.
// The connection is real because the links in the pages are built from its local address.
class ResultsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/velmo_results_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        server = std::make_unique<HttpServer>(0, folder + "/");
        // The log is a single shared instance that newResult reaches through instance(), so it
        // must exist before a test makes a result, and TearDown destroys it to start the next test
        // empty.
        TestLog::create(100);
        connectLoopback();
    }

    // Runs after a failed SetUp as well, so a descriptor still at -1 is skipped. The connection
    // goes before the descriptor it was given is closed.
    void TearDown() override {
        TestLog::destroy();
        connection.reset();
        server.reset();
        for (int fd : {listener, client, accepted}) {
            if (fd >= 0) close(fd);
        }
        // rmdir removes only an empty directory, so a test that writes files here has to delete
        // them first.
        rmdir(folder.c_str());
    }

    // One thread can play both ends: the kernel completes the connect from the listen queue before
    // accept is called.
    void connectLoopback() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, kLocalAddress, &address.sin_addr);
        socklen_t length = sizeof address;
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        // Binding to port 0 lets the system choose, so the real port has to be read back before
        // the client can connect to it.
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
    }

    std::shared_ptr<TestResult> newResult() { return TestLog::instance()->newTestResult(); }

    // Runs the command as a request from peerAddress; connection keeps the request's flags.
    std::string run(Command& command, const std::string& query, const char* peerAddress = "127.0.0.1",
                    int* status = nullptr) {
        // The peer address is made up from the argument, so a test can pose as any client although
        // the socket itself comes from loopback.
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        inet_pton(AF_INET, peerAddress, &peer.sin_addr);
        // A new connection object for each request starts its flags afresh, while all of them use
        // the one accepted descriptor.
        connection = std::make_unique<HttpConnection>(accepted, peer);
        Parameters params(query);
        Buffer out;
        int rc = command.execute(*connection, params, out);
        if (status) *status = rc;
        return out.toString();
    }

    std::string page(int id) { return run(results, "id=" + std::to_string(id) + "&format=html"); }

    std::string folder;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<HttpConnection> connection;
    int listener = -1, client = -1, accepted = -1;
    ShowResultsCommand results;
    ShowDebugCommand debug;
    CancelCommand cancel;
    CancelTestCommand cancelTest;
};

// Looks for a dollar sign followed by a letter, the start of a name the page failed to fill. "$5"
// or a lone "$" does not count. The cast is needed because isalpha is undefined for negative
// characters.
bool hasPlaceholder(const std::string& text) {
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
        if (at + 1 < text.size() && isalpha(static_cast<unsigned char>(text[at + 1]))) return true;
    }
    return false;
}

int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Each state short of done has its own text, and the page reloads itself until the result is done.
TEST_F(ResultsPageTest, AStateBeforeDoneChoosesTextAndRefresh) {
    struct Case {
        int state;
        // A startedAgo of -1 leaves the start time unset. With a limit of 10 seconds and a start
        // 60 seconds ago, the time left is shown as 0, not -50.
        int timeLimit, startedAgo, refreshInterval;
        const char* text;
        // Only the running state follows the refresh interval: 7 stays 7 and 0 is raised to 1.
        // Once the time is up it is 5 seconds, and the other states use 3 or 5 whatever the
        // interval.
        int refresh;
    } cases[] = {
        {TestCreated, 0, -1, 10, "(Test not started yet.)", 3},
        {TestStarted, 0, -1, 10, "(Test starting, no results yet.)", 3},
        {TestRunning, 10, 60, 10, "Test still running.<br>Time out in 0 seconds.", 5},
        {TestRunning, 1000, 500, 7, "Test still running.<br>Time out in ", 7},
        {TestRunning, 1000, 500, 0, "Test still running.<br>Time out in ", 1},
        {TestWaitingForData, 0, -1, 10, "(Test finished, waiting for final data.)", 5},
    };
    for (const Case& c : cases) {
        auto result = newResult();
        result->setTimeLimit(c.timeLimit);
        if (c.startedAgo >= 0) result->setStartTime(time(nullptr) - c.startedAgo);
        result->setRefreshInterval(c.refreshInterval);
        result->setState(c.state);
        const std::string id = std::to_string(result->getId());
        // The ampersand is an entity here because the URL stands in HTML attributes; the redirect
        // test further down expects it plain in a header.
        const std::string resultsUrl = std::string(kLocalUrl) + "/results?id=" + id + "&amp;format=html";
        const std::string html = page(result->getId());
        SCOPED_TRACE(c.text);
        // For the cases with 500 seconds left the expected text stops before the number, since the
        // clock may tick between setting the start and building the page.
        EXPECT_NE(html.find(c.text), std::string::npos);
        const std::string refresh = std::to_string(c.refresh);
        EXPECT_NE(html.find("<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"" + refresh + ";URL=" + resultsUrl + "\">"),
                  std::string::npos);
        EXPECT_EQ(html.find("<!-- refresh meta-equiv tag goes here -->"), std::string::npos);
        // The script's countdown starts from the same number as the refresh tag, so what the user
        // sees agrees with the reload.
        EXPECT_NE(html.find("var countdown = " + refresh + " + 1;"), std::string::npos);
        EXPECT_NE(html.find("<A HREF=" + resultsUrl + ">Refresh now</A>"), std::string::npos);
        EXPECT_NE(html.find("<A HREF=\"" + std::string(kLocalUrl) + "/cancelCommand?id=" + id + "\">Cancel</A>"),
                  std::string::npos);
        EXPECT_NE(html.find("<body bgcolor=\"#FFFFFF\" onLoad=\"startCountdown()\">"), std::string::npos);
        EXPECT_NE(html.find("running.gif"), std::string::npos);
        EXPECT_EQ(html.find("Run same test again"), std::string::npos);
        EXPECT_FALSE(hasPlaceholder(html));
    }
}

// The title and URL are escaped, whereas the explanation, long results, final results and port
// explanation are markup and reach the page unchanged.
TEST_F(ResultsPageTest, ADoneResultShowsItsResultsAndLinksAndStopsRefreshing) {
    auto result = newResult();
    result->setTitle("Bandwidth Test");
    result->setExplanation("<i>How fast</i>");
    result->setUrl("http://127.0.0.1:4044/bandwidth?remote=b&size=1");
    result->setReportColumns({"Report", "Min:Sec", "Rate"});
    result->addReportRow(time(nullptr), {"9 Mbps"});
    result->longResults = "<p>long</p>";
    result->setFinalResults("<b>42 Mbps</b>");
    result->setPortExplanation("<br>Ports.</p>");
    result->setState(TestDone);
    const std::string html = page(result->getId());
    EXPECT_EQ(html.find("<META HTTP-EQUIV"), std::string::npos);
    // The marker stays in place as a harmless HTML comment when no refresh tag replaces it.
    EXPECT_NE(html.find("<!-- refresh meta-equiv tag goes here -->"), std::string::npos);
    EXPECT_EQ(html.find(">Cancel</A>"), std::string::npos);
    EXPECT_NE(html.find("var countdown = 0 + 1;"), std::string::npos);
    // Without the onLoad attribute the countdown does not start by itself.
    EXPECT_NE(html.find("<body bgcolor=\"#FFFFFF\"    >"), std::string::npos);
    EXPECT_NE(html.find("<td><b>42 Mbps</b><br>Ports.</p></td>"), std::string::npos);
    EXPECT_NE(html.find("<A HREF=\"http://127.0.0.1:4044/bandwidth?remote=b&amp;size=1\">Run same test again</A>"),
              std::string::npos);
    EXPECT_NE(html.find("<A HREF=\"./firstpage\">Do another test</A>"), std::string::npos);
    EXPECT_NE(html.find("<A HREF=\"javascript:addbookmark();\">Bookmark test for later</a>"), std::string::npos);
    EXPECT_NE(html.find("stopped.gif"), std::string::npos);
    EXPECT_NE(html.find("Velmo&trade;&nbsp;Bandwidth Test</h1>"), std::string::npos);
    EXPECT_NE(html.find("<i>How fast</i>"), std::string::npos);
    EXPECT_NE(html.find("<p>long</p>"), std::string::npos);
    EXPECT_NE(html.find("<td>9 Mbps</td>"), std::string::npos);
    EXPECT_FALSE(hasPlaceholder(html));
}

// Both states are tried because a running page and a done page differ in their text and links.
TEST_F(ResultsPageTest, RequestValuesAreEscapedWhereTheyGoAndNeverExpanded) {
    for (int state : {TestRunning, TestDone}) {
        auto result = newResult();
        // The title holds the text "$title" itself: if inserted values were scanned again, it
        // would be expanded a second time.
        result->setTitle(std::string("A $title ") + kAttack + " \"q\"");
        result->setRemoteName(kAttack);
        result->setLocalRole("$remoteRole'");
        result->setUrl(std::string("http://h/x?a=\"") + kAttack + "$bookmarkTitle");
        result->setState(state);
        const std::string html = page(result->getId());
        SCOPED_TRACE(state);
        // Only the page's own script element.
        EXPECT_EQ(occurrences(html, "<script"), 1);
        EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
        EXPECT_NE(html.find("Velmo&trade;&nbsp;A $title &lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt; "
                            "&quot;q&quot;</h1>"),
                  std::string::npos);
        EXPECT_NE(html.find("<td class=\"label\" align=\"right\">$remoteRole'</td>"), std::string::npos);
        // Inside a script, HTML entities are not decoded, so angle brackets are written as \x
        // escapes there. The same value in the heading and in the link uses entities.
        const std::string scriptAttack = "\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E";
        EXPECT_NE(html.find("var bookmarkurl = \"http://h/x?a=\\\"" + scriptAttack + "$bookmarkTitle\";"),
                  std::string::npos);
        EXPECT_NE(html.find(" to " + scriptAttack + "\";"), std::string::npos);
        EXPECT_NE(html.find("<a href=\"http://&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;:0\">"),
                  std::string::npos);
    }
}

TEST_F(ResultsPageTest, XmlFormatAnswersTheDocumentAsXml) {
    auto result = newResult();
    result->setType("Bandwidth");
    result->setUrl("http://h/?a=1&b=2");
    // The answer is the result's own XML plus one line end, and the flag on the connection marks
    // the reply as XML.
    EXPECT_EQ(run(results, "id=" + std::to_string(result->getId()) + "&format=xml"), result->toXml() + "\r\n");
    EXPECT_TRUE(connection->xml);
    // Only exactly "xml": anything else is the page.
    EXPECT_NE(run(results, "id=" + std::to_string(result->getId()) + "&format=XML").find("<html>"), std::string::npos);
    EXPECT_FALSE(connection->xml);
}

TEST_F(ResultsPageTest, TheDebugPageShowsTheResultAndLeavesPluginNamesAsWritten) {
    auto result = newResult();
    result->setTitle("T<1>");
    // Starts at a value the command is not expected to return, so a status left unwritten does not
    // pass for success.
    int status = -1;
    const std::string html = run(debug, "id=" + std::to_string(result->getId()), "127.0.0.1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(html.find("Debug page"), std::string::npos);
    EXPECT_NE(html.find("Value: T&lt;1&gt;"), std::string::npos);
    EXPECT_NE(html.find("Value: " + std::string(kLocalUrl) + "/cancelCommand?id="), std::string::npos);
    // Unlike on the results page, these names must survive as text with their dollar sign.
    for (const char* left : {"$menuHelp", "$commandLine", "$testID", "$runAgainControl", "$timeLimit"}) {
        EXPECT_NE(html.find(left), std::string::npos) << left;
    }
    // An id without a result gives a message and status 1, not an empty page.
    EXPECT_NE(run(debug, "id=0", "127.0.0.1", &status).find("no data is available for test number 0."),
              std::string::npos);
    EXPECT_EQ(status, 1);
}

TEST_F(ResultsPageTest, CancelActsOnlyOnAStreamForTheAddressThatAskedForIt) {
    auto stream = newResult();
    in_addr asker{};
    inet_pton(AF_INET, "10.1.2.3", &asker);
    stream->setStreamServerPeer(asker);
    auto plain = newResult();
    const std::string streamId = "id=" + std::to_string(stream->getId());
    const std::string plainId = "id=" + std::to_string(plain->getId());
    struct Case {
        std::string query;
        const char* peer;
        const char* answer;
    } cases[] = {
        {streamId, "10.1.2.4", "FAILED\r\n"},
        {plainId, "10.1.2.3", "FAILED\r\n"},
        {plainId, "127.0.0.1", "FAILED\r\n"},
        {"id=-2", "10.1.2.3", "FAILED\r\n"},
        {streamId, "10.1.2.3", "OK\r\n"},
        {streamId, "10.1.2.3", "OK\r\n"},
    };
    for (const Case& c : cases) {
        // Taken before the request, so the next check proves that a refused cancel leaves the flag
        // as it was and that a second OK keeps it set.
        bool wasCancelled = stream->cancelled;
        EXPECT_EQ(run(cancel, c.query, c.peer), c.answer) << c.query << " from " << c.peer;
        EXPECT_EQ(stream->cancelled.load(), wasCancelled || std::string(c.answer) == "OK\r\n");
    }
    EXPECT_TRUE(stream->cancelled);
    EXPECT_FALSE(plain->cancelled);
    EXPECT_FALSE(cancel.sendsHeaders());
}

TEST_F(ResultsPageTest, CancelCommandCancelsAndRedirectsToTheLocalAddress) {
    auto result = newResult();
    result->setState(TestRunning);
    const std::string id = std::to_string(result->getId());
    const std::string body = run(cancelTest, "id=" + id);
    const std::string url = std::string(kLocalUrl) + "/results?id=" + id + "&format=html";
    EXPECT_TRUE(result->cancelled);
    EXPECT_TRUE(connection->redirect);
    // The header carries the URL with a plain ampersand, since nothing decodes entities there.
    EXPECT_EQ(connection->getExtraHeader(), "Location: " + url);
    EXPECT_NE(body.find(url), std::string::npos);
}

TEST(PageFill, OnePassWholeNamesFirstValueWins) {
    PageFill fill;
    // The value contains another placeholder's name. A single pass copies it out unexpanded, so
    // the result still shows "$stdoutHtml".
    fill.set("$stdout", "<out $stdoutHtml>");
    fill.set("$stdoutHtml", "false");
    fill.set("$stdout", "second");
    fill.set("<!--marker-->", "[$stdout]");
    // A shorter name that begins the marker: the longer match has to win, giving "[$stdout]" and
    // not "shorter" with a rest.
    fill.set("<!--mark", "shorter");
    // No name, or more than a name: never a placeholder.
    for (const char* notAName : {"$", "$stdout>", "$countdown + 1", "$a-b", "$\xE9"}) fill.set(notAName, "X");
    // A name runs on through letters and underscores, so "$stdoutX" and "$stdout_" are other names
    // and stay. In "$stdout>" the name ends at the bracket, which is copied after the value.
    EXPECT_EQ(fill.apply("$stdoutHtml|$stdout|$stdoutX|$stdout_|$stdout>|<!--marker-->|$other|$|$a-b|$countdown + 1"),
              "false|<out $stdoutHtml>|$stdoutX|$stdout_|<out $stdoutHtml>>|[$stdout]|$other|$|$a-b|$countdown + 1");
    EXPECT_TRUE(fill.has("$stdout"));
    EXPECT_FALSE(fill.has("$other"));
    EXPECT_FALSE(fill.has("$stdout>"));
}

TEST(PageFill, ManyPlaceholdersWithSharedBeginnings) {
    // Every prefix of a long name is a placeholder too: each fills only its
    // whole name, and a name that only begins like one is copied as it is.
    PageFill fill;
    // Adds one letter a round and sets each length as its own placeholder: "$a" gives <0>, "$ab"
    // gives <1>, and the full name of 200 letters gives <199>.
    std::string name = "$";
    for (int i = 0; i < 200; ++i) {
        name += static_cast<char>('a' + i % 26);
        fill.set(name, "<" + std::to_string(i) + ">");
    }
    for (int i = 0; i < 5000; ++i) fill.set("$p" + std::to_string(i), "[" + std::to_string(i) + "]");
    // "$ab.d" fills "$ab" and keeps ".d". "$p49999" is one digit longer than the last name set, so
    // it stays whole instead of becoming [4999] with a 9 behind it.
    EXPECT_EQ(fill.apply(name + "|$abc|$abd|$ab.d|$p4999|$p49999|$p4999-|$|$q"),
              "<199>|<2>|$abd|<1>.d|[4999]|$p49999|[4999]-|$|$q");
    EXPECT_EQ(fill.apply(""), "");
    EXPECT_TRUE(fill.has("$ab"));
    EXPECT_FALSE(fill.has("$"));
    EXPECT_FALSE(fill.has(""));
}

TEST(PageFill, StoredParametersFillOnlyTheirNamesWhereThePageLeavesThemAndAreEscaped) {
    TestResult result;
    // The query is decoded first: host becomes "<b>$title", and two names become "$y" and "time>",
    // which match neither "y" nor "time".
    result.copyParameters(Parameters("title=mine&host=%3Cb%3E%24title&x=1&%24y=2&time=T&time%3E=no"));
    PageFill fill;
    // Set before the stored parameters, so by the rule that the first value wins, the request's
    // "mine" cannot replace it.
    fill.set("$title", "Page title");
    result.fillPageWithParameters(fill, {"title", "host", "time", "y", "absent"});
    // "$x" stays because x is not in the list of names, and "$absent" because the request has no
    // such parameter. The "$title" inside host is not expanded.
    EXPECT_EQ(fill.apply("$title|$host|$x|$y|$timeLimit|$time>|$absent"),
              "Page title|&lt;b&gt;$title|$x|$y|$timeLimit|T>|$absent");
}

TEST(PageFill, ScriptStringsCannotEndTheStringOrTheScript) {
    // Quotes and the backslash get a backslash. Angle brackets, the ampersand, the line break and
    // the byte above ASCII become \x escapes, while the slash and the dollar sign pass unchanged.
    EXPECT_EQ(scriptStringEscape(std::string("a\"b'c\\d</script>&\n\xE9$")),
              "a\\\"b\\'c\\\\d\\x3C/script\\x3E\\x26\\x0A\\xE9$");
}

}  // namespace
