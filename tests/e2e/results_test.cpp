// The results, debug and cancel commands of a running agent, for tests it
// does not hold: the no-data page, the raw cancel answer and the redirect.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shared/page_text.h"
#include "support/sandbox.h"

namespace {

// Each case adds the number and, where it checks the whole sentence, the full stop.
const char* const kNoData = "Sorry, no data is available for test number ";

long long elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

TEST(ResultsPage, AnUnknownTestGetsTheNoDataPageOrANoDataDocument) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int port = sandbox.ports.control;
    struct Case {
        const char* path;
        const char* contentType;
        // Text that the body must contain, not always all of it: the last case looks just for the
        // id. A missing id and one that isn't a number, such as abc, both count as test 0.
        std::string text;
    } cases[] = {
        {"/results?id=999&format=html", "text/html; charset=iso-8859-1", std::string(kNoData) + "999."},
        {"/results", "text/html; charset=iso-8859-1", std::string(kNoData) + "0."},
        {"/debug?id=3", "text/html; charset=iso-8859-1", std::string(kNoData) + "3."},
        {"/results?id=999&format=xml", "text/xml; charset=iso-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NoData>\n    <id>999</id>\n"
         "    <message>" + std::string(kNoData) + "999.</message>\n</NoData>\r\n"},
        {"/results?id=abc&format=xml", "text/xml; charset=iso-8859-1", "<id>0</id>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto start = std::chrono::steady_clock::now();
        HttpReply reply = httpGet(port, c.path);
        ASSERT_TRUE(reply.ok) << agent->out();
        // The lookup waits a while for a test that is just being made.
        EXPECT_GE(elapsedMs(start), 150);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), c.contentType);
        EXPECT_TRUE(containsTexts(reply.body, {c.text}));
        // The expected type decides which form is meant. The title must be on the HTML pages and
        // must be absent from the XML documents.
        const bool xml = std::string(c.contentType).find("xml") != std::string::npos;
        EXPECT_EQ(reply.body.find("<title>Velmo No Data</title>") != std::string::npos, !xml);
    }
}

TEST(Cancel, AnswersFailedRawForEveryTestItDoesNotHold) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    // An unknown number, a missing or empty one, zero, a negative one and letters must all get the
    // same answer.
    for (const char* path : {"/cancel?id=999", "/cancel", "/cancel?id=", "/cancel?id=0", "/cancel?id=-2", "/cancel?id=ab"}) {
        HttpReply reply = httpGet(sandbox.ports.control, path);
        ASSERT_TRUE(reply.ok) << path;
        // Compares everything received: the answer is this one line, without an HTTP status line
        // or headers.
        EXPECT_EQ(reply.raw, "FAILED\r\n") << path;
    }
}

TEST(Cancel, CancelCommandRedirectsToTheResultsPageOnTheAddressUsed) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    // The address that the client connects to. The redirect must lead back to it, written out in
    // full.
    const std::string base = "http://127.0.0.1:" + std::to_string(sandbox.ports.control);
    struct Case {
        const char* path;
        const char* id;
    } cases[] = {{"/cancelCommand?id=5", "5"}, {"/cancelCommand", "0"}};
    // Unlike /cancel, this command redirects even if the agent holds no such test. Without an id
    // the address names test 0.
    for (const Case& c : cases) {
        HttpReply reply = httpGet(sandbox.ports.control, c.path);
        ASSERT_TRUE(reply.ok) << c.path;
        const std::string url = base + "/results?id=" + c.id + "&format=html";
        EXPECT_EQ(reply.status, 302) << reply.raw;
        EXPECT_EQ(reply.header("Location"), url);
        EXPECT_NE(reply.body.find("Velmo test underway."), std::string::npos) << reply.body;
        // The address must be in the body too, for a client that doesn't follow the redirect.
        EXPECT_NE(reply.body.find(url), std::string::npos);
    }
}

}  // namespace
