// The agent's web server over real HTTP: status lines and error pages, the
// header block, files from the web root and built in, conditional requests,
// request limits and the authentication gate.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "shared/page_text.h"
#include "support/sandbox.h"

namespace {

// Compared with the whole Server header, so a change to the agent's version or date text has to be
// made here too.
const char* const kServer = "Velmo Agent/2.0 20-March-2004";
// This is the entire reply, compared byte for byte with the raw answer: no Server or Date line and
// no body. A reply that explains a missing password does have a body, so the test for that case
// checks its parts instead.
const char* const kChallenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmo\"\r\n\r\n";
const char* const kMsiePadding = "Padding so that MSIE deigns to show this error instead of its own canned one.\n";

// The steady clock does not jump when the system time is set, so the difference of two readings is
// a true duration.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Formats in UTC. For example, 1577934245 gives "Thu, 02 Jan 2020 03:04:05 GMT", 29 characters,
// well within the buffer. strftime takes the day and month names from the current locale, and
// these are English as long as the program stays in the "C" locale.
std::string httpDate(time_t t) {
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// A date written exactly as the server writes it.
bool isHttpDate(const std::string& text) {
    // strptime is lenient: it takes a one-digit day or a weekday that does not fit the date.
    // Formatting the parsed time again and comparing the texts catches both, since "Fri, 02 Jan
    // 2020" comes back as "Thu, 02 Jan 2020". The end check refuses anything left over after GMT.
    struct tm parts {};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return end && *end == '\0' && httpDate(timegm(&parts)) == text;
}

// The whole 304 reply: its status line, a Date line and the empty line.
bool isNotModified(const std::string& raw) {
    // The start is 33 bytes and the closing line ends are 4, so a good reply has 66 bytes with its
    // 29-byte date. The size check comes first, so the later subtractions cannot wrap below zero.
    // What lies between must be exactly one date, so any further header line or a body makes this
    // false.
    const std::string start = "HTTP/1.1 304 Not Modified\r\nDate: ";
    return raw.size() > start.size() + 4 && raw.compare(0, start.size(), start) == 0 &&
           raw.compare(raw.size() - 4, 4, "\r\n\r\n") == 0 &&
           isHttpDate(raw.substr(start.size(), raw.size() - start.size() - 4));
}

// Keeps the order in which the reply holds its headers, so comparing with a list checks order and
// repeats as well as presence.
std::vector<std::string> headerNames(const HttpReply& reply) {
    std::vector<std::string> names;
    for (const auto& h : reply.headers) names.push_back(h.first);
    return names;
}

// Counts matches that do not overlap, because each search resumes behind the last match. The part
// must not be empty: the search would then stay in place and never end.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Sends the bytes, ends our direction at once and reads the whole answer.
std::string halfClosedExchange(int port, const std::string& bytes) {
    // A failed connection returns an empty text, which the callers' checks on the status line then
    // report. MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that
    // would end the test program. Shutting down only the sending side tells the server that no
    // more input comes while the answer can still be read.
    int s = connectLoopback(port);
    if (s < 0) return "";
    if (!bytes.empty()) send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(s, SHUT_WR);
    std::string raw = readUntilClosed(s, 5000);
    close(s);
    return raw;
}

// Hands the text on as given, so tests can send malformed request lines. The caller supplies the
// line ends and the closing empty line.
HttpReply request(int port, const std::string& head) { return httpExchange(port, head, 5000); }

// The text is looked for together with its paragraph tags, so it must be the whole message, not a
// part of it, and it must be given as it stands in the page, with HTML escapes.
void expectError(const HttpReply& r, int status, const std::string& statusLine, const std::string& text) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, status) << r.raw;
    EXPECT_EQ(r.statusLine, statusLine);
    EXPECT_NE(r.body.find("<P>" + text + "</P>"), std::string::npos) << r.body;
}

// A web root holding a file of every kind the tests ask for.
void fillWebRoot(Sandbox& sandbox) {
    sandbox.writeFile("htdocs/page.htm", "<html>page</html>\n");
    sandbox.writeFile("htdocs/sub/inner.htm", "inner\n");
    // Each index file contains its own name, so the body tells which one the server chose. The
    // folders together fix the order: idx1 shows index.html winning, idx2 index.htm before
    // default.htm, idx3 default.htm before default.html, and idx4 that default.html is accepted at
    // all.
    sandbox.writeFile("htdocs/idx1/index.html", "index.html");
    sandbox.writeFile("htdocs/idx1/index.htm", "index.htm");
    sandbox.writeFile("htdocs/idx1/default.htm", "default.htm");
    sandbox.writeFile("htdocs/idx1/default.html", "default.html");
    sandbox.writeFile("htdocs/idx2/index.htm", "index.htm");
    sandbox.writeFile("htdocs/idx2/default.htm", "default.htm");
    sandbox.writeFile("htdocs/idx3/default.htm", "default.htm");
    sandbox.writeFile("htdocs/idx3/default.html", "default.html");
    sandbox.writeFile("htdocs/idx4/default.html", "default.html");
    sandbox.writeFile("htdocs/noindex/other.htm", "other");
}

// One agent for the tests of this suite, with a web root holding a file of
// every kind they ask for.
class HttpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox = new Sandbox;
        fillWebRoot(*sandbox);
        // Must be read before the next line overwrites the file. A later test expects the server
        // to keep answering with this text although the web root then holds another.
        builtInNoData = new std::string(sandbox->readFile("htdocs/nodata.htm"));
        sandbox->writeFile("htdocs/nodata.htm", "the web root's copy");
        sandbox->writeFile("htdocs/UPPER.HTML", "<p>upper</p>");
        sandbox->writeFile("htdocs/notes.unknownext", "notes");
        sandbox->writeFile("htdocs/noextension", "plain");
        sandbox->writeFile("htdocs/pic.gif", "GIF89a");
        sandbox->writeFile("htdocs/empty.htm", "");
        // These endings are to be refused in either case, while conf.htm below has the word in its
        // name but not as its ending and must be served.
        sandbox->writeFile("htdocs/x.conf", "x");
        sandbox->writeFile("htdocs/X.CONF", "x");
        sandbox->writeFile("htdocs/y.original", "y");
        sandbox->writeFile("htdocs/z.sh", "z");
        sandbox->writeFile("htdocs/plugins/demo/demo.conf", "d");
        sandbox->writeFile("htdocs/conf.htm", "fine");
        // Ownership passes from the smart pointer to the static one, and TearDownTestSuite deletes
        // it. The web root is filled before this start.
        agent = sandbox->startAgent().release();
        port = sandbox->ports.control;
    }
    // The agent is deleted before the sandbox, since it works in the sandbox's folder.
    static void TearDownTestSuite() {
        delete agent;
        delete sandbox;
        delete builtInNoData;
    }
    // Runs before each test. A fatal failure here makes GoogleTest skip the test's body, so an
    // agent that never came up, or that an earlier test brought down, is reported here with its
    // output.
    void SetUp() override { ASSERT_TRUE(waitForAgent(port, 10000)) << agent->out() << agent->err(); }

    // Shared by all tests of the suite, so a file that one test writes, such as secret.htm or
    // large.bin, is still there for those that run after it. New tests should use names of their
    // own.
    static Sandbox* sandbox;
    static RunningProcess* agent;
    static std::string* builtInNoData;
    static int port;
};
Sandbox* HttpServerTest::sandbox = nullptr;
RunningProcess* HttpServerTest::agent = nullptr;
std::string* HttpServerTest::builtInNoData = nullptr;
int HttpServerTest::port = 0;

TEST_F(HttpServerTest, RequestsWithoutALineToParseGet400) {
    // The request line lacks its third word, the protocol, and that alone makes it unreadable.
    expectError(request(port, "GET /page.htm\r\n\r\n"), 400, "HTTP/1.0 400 Bad Request", "Can't parse request.");
    // A client that ends its side at once still gets the answer.
    std::string raw = halfClosedExchange(port, "");
    EXPECT_EQ(raw.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find("<P>Can't parse request.</P>"), std::string::npos);
    // Clients that vanish without a word leave the server serving.
    for (int i = 0; i < 5; ++i) close(connectLoopback(port));
    EXPECT_EQ(httpGet(port, "/page.htm").status, 200);
}

TEST_F(HttpServerTest, OnlyGetHeadAndPostAreServed) {
    for (const char* method : {"PUT", "DELETE"}) {
        expectError(request(port, std::string(method) + " /page.htm HTTP/1.0\r\n\r\n"), 501,
                    "HTTP/1.0 501 Not Implemented", "That method is not implemented.");
    }
    // The lower-case word shows that methods are matched in any case. The three bytes a=1 match
    // the announced Content-Length.
    for (const char* method : {"get", "HEAD", "POST"}) {
        HttpReply r = request(port, std::string(method) + " /page.htm HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1");
        EXPECT_EQ(r.statusLine, "HTTP/1.0 200 Ok") << method;
        EXPECT_EQ(r.body, "<html>page</html>\n") << method;
    }
}

TEST_F(HttpServerTest, PathsThatAreBadOrLeaveTheWebRootGet400) {
    // The first two do not begin with a slash. The others decode to control characters: %0a is a
    // line feed, %00 a zero byte and %09 a tab.
    for (const char* path : {"page.htm", "http://localhost/page.htm", "/page%0a.htm", "/page.htm%00.gif", "/%09"}) {
        SCOPED_TRACE(path);
        expectError(request(port, "GET " + std::string(path) + " HTTP/1.0\r\n\r\n"), 400, "HTTP/1.0 400 Bad Request",
                    "Bad filename.");
    }
    // %2e is a dot and %5c a backslash, so the check has to work on the decoded path and treat
    // backslashes like slashes. A second slash right after the first is refused as well, and so is
    // a ".." that cancels the very first folder, as in /a/../page.htm.
    for (const char* path : {"/..", "/../page.htm", "/%2e%2e/page.htm", "/sub/../../page.htm", "/a/../page.htm",
                             "/..%5c..%5cetc%5cpasswd", "/sub%5c..%5c..%5cx", "//etc/passwd", "/%5cetc"}) {
        SCOPED_TRACE(path);
        expectError(request(port, "GET " + std::string(path) + " HTTP/1.0\r\n\r\n"), 400, "HTTP/1.0 400 Bad Request",
                    "Illegal filename.");
    }
    // A ".." further down is folded away before the file is looked up: sub/x/../inner.htm becomes
    // sub/inner.htm, although there is no folder x. An encoded slash, %2f, separates folders like
    // a plain one.
    EXPECT_EQ(httpGet(port, "/sub/x/../inner.htm").body, "inner\n");
    EXPECT_EQ(httpGet(port, "/sub%2finner.htm").body, "inner\n");
}

TEST_F(HttpServerTest, AMissingFileIsNamedEscapedWithTheWebRoot) {
    HttpReply missing = httpGet(port, "/%3Cscript%3Ealert(1)%3C/script%3E.htm");
    expectError(missing, 404, "HTTP/1.0 404 Not Found",
                "File not found: " + sandbox->htdocs() + "&lt;script&gt;alert(1)&lt;/script&gt;.htm " +
                    sandbox->folder() + "htdocs");
    // The check above looks at one paragraph. This one covers the rest of the page too, where the
    // name could appear a second time unescaped.
    EXPECT_EQ(missing.body.find("<script>"), std::string::npos);
    if (geteuid() != 0) {  // root reads it anyway
        sandbox->writeFile("htdocs/secret.htm", "secret");
        // The file exists but its mode forbids reading, which must give 403 and not the 404 of a
        // missing file.
        chmod((sandbox->htdocs() + "secret.htm").c_str(), 0);
        expectError(httpGet(port, "/secret.htm"), 403, "HTTP/1.0 403 Forbidden", "File is protected.");
    }
}

TEST_F(HttpServerTest, FoldersRedirectToTheirSlashAndServeTheirIndexFile) {
    // The second path is folded to the same folder first, and Location carries the folded path,
    // not the one asked for.
    for (const char* path : {"/sub", "/sub/inner/.."}) {
        HttpReply r = httpGet(port, path);
        SCOPED_TRACE(path);
        expectError(r, 302, "HTTP/1.0 302 Found", "Directories must end with a slash.");
        EXPECT_EQ(r.header("Location"), "/sub/");
    }
    EXPECT_EQ(httpGet(port, "/idx1/").body, "index.html");
    EXPECT_EQ(httpGet(port, "/idx2/").body, "index.htm");
    EXPECT_EQ(httpGet(port, "/idx3/").body, "default.htm");
    EXPECT_EQ(httpGet(port, "/idx4/").body, "default.html");
    HttpReply noIndex = httpGet(port, "/noindex/");
    EXPECT_TRUE(noIndex.ok);
    EXPECT_EQ(noIndex.status, 404);
    // The answer must not list the folder: the name of the file inside it may not appear.
    EXPECT_EQ(noIndex.body.find("other"), std::string::npos);
}

TEST_F(HttpServerTest, TheRootIsTheIndexPageAndPrivateFilesAreNeverServed) {
    HttpReply root = httpGet(port, "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, httpGet(port, "/index.htm").body);
    // Makes sure the log is really there, so that its 404 below comes from a refusal and not from
    // its absence.
    ASSERT_TRUE(sandbox->fileExists("htdocs/log.txt"));
    for (const char* path : {"/log.txt", "/x.conf", "/X.CONF", "/y.original", "/z.sh", "/plugins/demo/demo.conf",
                             "/velmo.htm.original"}) {
        HttpReply r = httpGet(port, path);
        EXPECT_EQ(r.status, 404) << path;
        // A refused file gets the same message as a missing one.
        EXPECT_NE(r.body.find("<P>File not found: "), std::string::npos) << path;
    }
    EXPECT_EQ(httpGet(port, "/conf.htm").body, "fine");
}

// The order counts, as headerNames keeps it. An empty file has the same headers without
// Content-Length.
const std::vector<std::string> kFileHeaders{"Server", "Date", "Content-Type", "Content-Length", "Last-Modified",
                                            "Connection"};

TEST_F(HttpServerTest, TheHeaderBlocksOfFilesErrorsAndRedirects) {
    HttpReply page = httpGet(port, "/page.htm");
    EXPECT_EQ(page.statusLine, "HTTP/1.0 200 Ok");
    EXPECT_EQ(headerNames(page), kFileHeaders);
    EXPECT_EQ(page.header("Server"), kServer);
    EXPECT_TRUE(isHttpDate(page.header("Date"))) << page.header("Date");
    EXPECT_TRUE(isHttpDate(page.header("Last-Modified"))) << page.header("Last-Modified");
    EXPECT_EQ(page.header("Connection"), "close");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=iso-8859-1");
    // "<html>page</html>" is 17 bytes and the line feed makes 18.
    EXPECT_EQ(page.header("Content-Length"), "18");
    // The header block ends with exactly one empty line.
    EXPECT_NE(page.raw.find("\r\nConnection: close\r\n\r\n<html>"), std::string::npos);

    HttpReply error = httpGet(port, "/missing.htm");
    // Error pages carry no Content-Length, so a client finds the end of the body by the closing of
    // the connection.
    EXPECT_EQ(headerNames(error), (std::vector<std::string>{"Server", "Date", "Content-Type", "Connection"}));
    EXPECT_EQ(error.header("Content-Type"), "text/html");
    HttpReply folder = httpGet(port, "/sub");
    EXPECT_EQ(headerNames(folder),
              (std::vector<std::string>{"Server", "Date", "Location", "Content-Type", "Connection"}));
}

TEST_F(HttpServerTest, BuiltInFilesWinOverTheWebRootAndEveryFileCarriesItsLength) {
    HttpReply nodata = httpGet(port, "/nodata.htm");
    EXPECT_EQ(nodata.body, *builtInNoData);
    EXPECT_EQ(headerNames(nodata), kFileHeaders);
    // A mix of built-in files and files from the web root. The announced length is compared with
    // the bytes that arrived.
    for (const char* path : {"/nodata.htm", "/velmo1.gif", "/", "/page.htm", "/pic.gif"}) {
        HttpReply r = httpGet(port, path);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << path;
    }
    EXPECT_EQ(httpGet(port, "/velmo1.gif").body, sandbox->readFile("htdocs/velmo1.gif"));

    HttpReply empty = httpGet(port, "/empty.htm");
    EXPECT_EQ(empty.statusLine, "HTTP/1.0 200 Ok");
    // An empty text from header() could also mean an empty value. The list of names that follows
    // proves that the line is left out and not sent as 0.
    EXPECT_EQ(empty.header("Content-Length"), "");
    EXPECT_EQ(headerNames(empty), (std::vector<std::string>{"Server", "Date", "Content-Type", "Last-Modified",
                                                            "Connection"}));
    EXPECT_EQ(empty.body, "");
}

TEST_F(HttpServerTest, ContentTypesFollowTheNameInAnyCase) {
    // Names with an unknown extension or none fall back to text/plain. The text types carry a
    // charset, the images do not, and the built-in image gets the same type as the one on disk.
    struct TypeCase {
        const char* path;
        const char* type;
    } types[] = {
        {"/UPPER.HTML", "text/html; charset=iso-8859-1"},
        {"/notes.unknownext", "text/plain; charset=iso-8859-1"},
        {"/noextension", "text/plain; charset=iso-8859-1"},
        {"/pic.gif", "image/gif"},
        {"/velmo1.gif", "image/gif"},
    };
    for (const TypeCase& c : types) EXPECT_EQ(httpGet(port, c.path).header("Content-Type"), c.type) << c.path;
}

TEST_F(HttpServerTest, ALargeFileArrivesWhole) {
    std::string large(5 * 1024 * 1024, '\0');
    unsigned seed = 12345;
    // The fixed seed gives the same bytes on each run, and unsigned overflow simply wraps. The
    // shift takes the middle bits because the lowest bits of such a generator repeat after a few
    // steps, which could hide a block that was repeated or swapped.
    for (char& c : large) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    sandbox->writeFile("htdocs/large.bin", large);
    HttpReply big = httpGet(port, "/large.bin", {}, 30000);
    EXPECT_TRUE(big.ok);
    EXPECT_EQ(big.header("Content-Length"), std::to_string(large.size()));
    EXPECT_EQ(big.body.size(), large.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both 5 MB texts.
    EXPECT_TRUE(big.body == large);
}

TEST_F(HttpServerTest, MsieGetsSixPaddingLinesOnErrorPages) {
    // The header is matched in any case and needs its colon.
    const std::string plainError = httpGet(port, "/missing.htm", {"User-Agent: Mozilla/5.0"}).body;
    for (const char* header : {"User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                               "user-agent: Mozilla/4.0 (compatible; MSIE 6.0)"}) {
        const std::string msieError = httpGet(port, "/missing.htm", {header}).body;
        EXPECT_EQ(countOf(msieError, kMsiePadding), 6u) << header;
        // The padding line is 78 bytes with its line feed, so the page must grow by at least 468.
        // More is allowed, for whatever encloses the padding.
        EXPECT_GE(msieError.size(), plainError.size() + 6 * strlen(kMsiePadding)) << header;
    }
    EXPECT_EQ(countOf(plainError, kMsiePadding), 0u);
    EXPECT_EQ(countOf(httpGet(port, "/missing.htm", {"User-Agent MSIE 6.0"}).body, kMsiePadding), 0u);
}

TEST_F(HttpServerTest, HeadsOverTheLimitAreRefused) {
    // With its 15360 filler bytes this head is 15398 bytes long, and the refused one below is
    // 17446. The test therefore places the limit somewhere between the two without fixing the
    // exact byte.
    HttpReply justUnder = request(port, "GET /page.htm HTTP/1.0\r\nX-Filler: " + std::string(15 * 1024, 'f') +
                                            "\r\n\r\n");
    EXPECT_EQ(justUnder.statusLine, "HTTP/1.0 200 Ok");
    HttpReply over = request(port, "GET /page.htm HTTP/1.0\r\nX-Filler: " + std::string(17 * 1024, 'f') +
                                       "\r\n\r\n");
    // The refusal must arrive whole although the client sent more than the server accepts. On
    // Linux, closing a socket with unread input resets the connection, which can destroy a reply
    // already on its way.
    EXPECT_TRUE(over.ok);
    expectError(over, 400, "HTTP/1.0 400 Bad Request", "Request too large.");
}

TEST_F(HttpServerTest, ACommandsReplyWaitsForItsDelay) {
    auto elapsedMs = [](const std::string& path) {
        long long start = nowMs();
        EXPECT_EQ(httpGet(port, path).status, 200) << path;
        return nowMs() - start;
    };
    const long long undelayed = elapsedMs("/results?id=1");
    const long long delayed = elapsedMs("/results?id=1&delay=250");
    // Only the lower bound is checked, since a busy machine may take any time longer. The time
    // without a delay is there just for the failure message.
    EXPECT_GE(delayed, 250) << "without delay: " << undelayed << " ms";
    // Zero and a word that is no number must still be answered with 200. Their times are not
    // looked at.
    elapsedMs("/results?id=1&delay=0");
    elapsedMs("/results?id=1&delay=soon");
}

TEST(HttpServer, ConditionalRequests) {
    Sandbox sandbox;
    sandbox.writeFile("htdocs/cond.htm", "conditional");
    const time_t modified = 1577934245;  // 2020-01-02 03:04:05 UTC
    // The first entry is the access time, the second the modification time. The nanoseconds are
    // zero because HTTP dates carry whole seconds.
    timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (sandbox.htdocs() + "cond.htm").c_str(), times, 0), 0);
    auto agent = sandbox.startAgent();
    const int port = sandbox.ports.control;
    ASSERT_TRUE(waitForAgent(port, 10000)) << agent->out() << agent->err();

    // An empty date leaves the header out altogether. The protocol is a parameter because the
    // tests expect a 304 under HTTP/1.1 but the full file under HTTP/1.0.
    auto ask = [port](const std::string& path, const std::string& protocol, const std::string& since) {
        std::string head = "GET " + path + " " + protocol + "\r\n";
        if (!since.empty()) head += "If-Modified-Since: " + since + "\r\n";
        return request(port, head + "\r\n");
    };
    EXPECT_EQ(httpGet(port, "/cond.htm").header("Last-Modified"), httpDate(modified));
    HttpReply same = ask("/cond.htm", "HTTP/1.1", httpDate(modified));
    EXPECT_TRUE(isNotModified(same.raw)) << same.raw;
    // The same second in the older HTTP date form with a two-digit year. It matches, so the server
    // must compare parsed times and not the texts.
    EXPECT_EQ(ask("/cond.htm", "HTTP/1.1", "Thursday, 02-Jan-20 03:04:05 GMT").status, 304);
    // One second earlier or later than the file's time gives the whole file, so the match is for
    // equality and not for "not newer than". The old protocol, a missing header and an unreadable
    // date do the same.
    for (const auto& other : {ask("/cond.htm", "HTTP/1.1", httpDate(modified - 1)),
                              ask("/cond.htm", "HTTP/1.1", httpDate(modified + 1)),
                              ask("/cond.htm", "HTTP/1.0", httpDate(modified)), ask("/cond.htm", "HTTP/1.1", ""),
                              ask("/cond.htm", "HTTP/1.1", "not a date")}) {
        EXPECT_EQ(other.statusLine, "HTTP/1.0 200 Ok");
        EXPECT_EQ(other.body, "conditional");
    }

    // Built-in files date from the server's start.
    const std::string started = httpGet(port, "/nodata.htm").header("Last-Modified");
    // Stops here if the date is missing: ask would leave out the header for an empty text, and the
    // failure below would mislead.
    ASSERT_TRUE(isHttpDate(started)) << started;
    HttpReply builtIn = ask("/nodata.htm", "HTTP/1.1", started);
    EXPECT_TRUE(isNotModified(builtIn.raw)) << builtIn.raw;
    EXPECT_EQ(ask("/nodata.htm", "HTTP/1.0", started).status, 200);
}

TEST(HttpServer, AuthenticationGate) {
    Sandbox sandbox;
    fillWebRoot(sandbox);
    sandbox.setSetting("authenticated", "ON");
    sandbox.setSetting("password", "secret");
    auto agent = sandbox.startAgent();
    const int port = sandbox.ports.control;
    ASSERT_TRUE(waitForAgent(port, 10000)) << agent->out() << agent->err();

    // The gate comes before the lookup: the missing page and the folder get the same challenge as
    // a real page, not their 404 or 302, so the answer does not tell which names exist.
    for (const char* path : {"/", "/page.htm", "/nodata.htm", "/missing.htm", "/sub"}) {
        EXPECT_EQ(httpGet(port, path).raw, kChallenge) << path;
    }
    // Each entry departs from the accepted form in its own way: wrong password, other case in the
    // name, a trailing space, no colon between name and password, no name, no credentials, an
    // empty header, and a header without its colon.
    const std::vector<std::string> refused{
        "Authorization: Basic " + base64("chief:wrong"),
        "Authorization: Basic " + base64("Chief:secret"),
        "Authorization: Basic " + base64("chief:secret "),
        "Authorization: Basic " + base64("chiefsecret"),
        "Authorization: Basic " + base64(":secret"),
        "Authorization: Basic ",
        "Authorization:",
        "Authorization " + base64("chief:secret"),
    };
    for (const std::string& header : refused) EXPECT_EQ(httpGet(port, "/page.htm", {header}).raw, kChallenge) << header;

    // The header's name is matched in any case, and extra spaces before the scheme are skipped.
    for (const char* header : {"Authorization: Basic ", "authorization:   Basic "}) {
        HttpReply r = httpGet(port, "/page.htm", {header + base64("chief:secret")});
        EXPECT_EQ(r.statusLine, "HTTP/1.0 200 Ok") << header;
        EXPECT_EQ(r.body, "<html>page</html>\n");
    }
    // Other agents' requests pass the gate (the commands may not exist yet: then 404).
    for (const char* path : {"/status", "/cancel", "/startStreamServer"}) {
        HttpReply r = httpGet(port, path);
        EXPECT_TRUE(r.ok) << path;
        // Checks only that the reply does not begin with the challenge, so any other status
        // passes.
        EXPECT_NE(r.raw.rfind("HTTP/1.1 401", 0), 0u) << path;
    }
}

TEST(HttpServer, AuthenticationWithoutAStoredPasswordLocksOutAndSaysSo) {
    Sandbox sandbox;
    fillWebRoot(sandbox);
    sandbox.setSetting("authenticated", "ON");
    auto agent = sandbox.startAgent();
    const int port = sandbox.ports.control;
    ASSERT_TRUE(waitForAgent(port, 10000)) << agent->out() << agent->err();
    const std::string settingFile = sandbox.settingsFolder() + "/authenticated";
    // The output is read once, right after the agent first answers, so the warning has to be
    // printed by then.
    EXPECT_TRUE(containsTexts(agent->out(), {"Authentication is on, but no password is set: nobody can log in.",
                                             "write OFF into the setting file " + settingFile}));
    // With no password stored, an empty one must not count as a match: "chief:" is the known name
    // with an empty password, and the other two leave out the colon or the name.
    for (const char* credentials : {"chief:", "chief", ":"}) {
        HttpReply reply = httpGet(port, "/page.htm", {"Authorization: Basic " + base64(credentials)});
        // This 401 explains itself in a body and carries its length, unlike the bare challenge
        // sent when a password exists.
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 401 Unauthorized") << credentials;
        EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Velmo\"");
        EXPECT_TRUE(containsTexts(reply.body, {"No password is set", settingFile}));
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    }
    // The path used by other agents stays open even while nobody can log in.
    EXPECT_NE(httpGet(port, "/status").raw.rfind("HTTP/1.1 401", 0), 0u);
    // The agent log says it too.
    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(15000));
}

}  // namespace
