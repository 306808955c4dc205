/*
 * Checks how an HTTP request is read, first step by step and then as a whole. The early tests call
 * the functions for path decoding, the request line, single header lines and the resolving of a
 * path directly, with connections that have no socket. The OneRequest tests then send real bytes
 * over a loopback connection to an HttpRequest running in a thread and compare the body that comes
 * back. Its command echoes the parameters, so the reply shows which ones got through.
 */
#include "agent/web/http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/web/buffer.h"
#include "agent/web/command.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"
#include "ntservice/application.h"
#include "platform/events.h"
#include "platform/sockets.h"

TEST(HttpRequestPath, DecodeUrl) {
    // Each escape is decoded once, and a "%" without two hexadecimal digits stays. In "/%%41" the
    // first "%" is followed by "%4", so it is kept, and "%41" then becomes "A".
    struct Case {
        const char* raw;
        std::string decoded;
    } cases[] = {
        {"/a%2fb", "/a/b"},
        {"/a%2Fb%5c", "/a/b\\"},
        {"/%41%62%7e", "/Ab~"},
        {"/a+b", "/a+b"},           // never a blank
        {"/a%20b", "/a b"},
        {"/100%", "/100%"},         // too short to be an escape
        {"/x%4", "/x%4"},
        {"/x%zz%4g", "/x%zz%4g"},   // not hexadecimal: stays
        {"/%%41", "/%A"},
        {"/%0a%00", std::string("/\n\0", 3)},
        {"/%ff", "/\xff"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUrl(c.raw), c.decoded) << c.raw;
}

TEST(HttpRequestPath, CollapseDotDot) {
    struct Case {
        const char* name;
        const char* collapsed;
    } cases[] = {
        {"a/b/../c", "a/c"},
        {"a/b/c/../../d", "a/d"},
        {"a/../c", "a/../c"},                // no "/" before the first segment
        {"a/b/../../c", "a/../c"},           // climbs past the first segment: left for refusal
        {"../a", "../a"},
        {"a/b/c/../d/../e", "a/b/e"},
        {"a/b/..", "a"},
        {"a/b/c/..", "a/b"},
        {"a/..", "a/.."},                    // nothing before the last segment to cut at
        {"/..", "/.."},                      // too short
        {"a/b/../..", "a/.."},
        {"a/b/...", "a/b/..."},
        {"a/..b/c", "a/..b/c"},
        {"index.htm", "index.htm"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        // Works in place by cutting a segment together with the ".." behind it. "a/b/c/../d/../e"
        // loses "c/.." and then "d/..", which leaves "a/b/e". A ".." that cannot be cut stays
        // visible, so that resolveRequestPath can refuse the name.
        collapseDotDot(name);
        EXPECT_EQ(name, c.collapsed) << c.name;
    }
}

TEST(HttpRequestPath, DecodeBase64) {
    // Characters outside the alphabet, "=" included, are skipped wherever they stand, and leftover
    // bits are dropped: "YQ==" has 12 bits, which make one byte. maxBytes cuts the result, so
    // "YWJj" with 2 gives "ab".
    struct Case {
        const char* text;
        size_t maxBytes;
        std::string decoded;
    } cases[] = {
        {"Y2tyVRP4k1NwloR0", 1000, "chief:secret"},
        {"Y2hpZWY6", 1000, "chief:"},
        {"YQ==", 1000, "a"},
        {"YWI=", 1000, "ab"},
        {"YWJj", 1000, "abc"},
        {"Y W\tJ\r\njÿ", 1000, "abc"},  // outside the alphabet: skipped
        {"Y=W=J=j", 1000, "abc"},
        {"+/+/", 1000, "\xfb\xff\xbf"},
        {"YWJj", 2, "ab"},
        {"", 1000, ""},
        {"!!!", 1000, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeBase64(c.text, c.maxBytes), c.decoded) << c.text;
}

TEST(HttpRequestSteps, ParseRequestLine) {
    // Any run of blanks and tabs may stand between method and URL, but behind the URL just one is
    // taken and the rest belongs to the protocol. The path stays undecoded here, so an escaped "?"
    // cannot split off a query.
    struct Case {
        const char* line;
        bool parsed;
        const char *method, *rawPath, *query, *protocol;
    } cases[] = {
        {"GET /a/b.htm HTTP/1.0", true, "GET", "/a/b.htm", "", "HTTP/1.0"},
        {"POST /run?x=1&y=%20 HTTP/1.1", true, "POST", "/run", "x=1&y=%20", "HTTP/1.1"},
        {"GET /a?b?c HTTP/1.0", true, "GET", "/a", "b?c", "HTTP/1.0"},  // the first "?" splits
        {"GET /a? HTTP/1.0", true, "GET", "/a", "", "HTTP/1.0"},
        {"get\t /%2e%2e\tHTTP/1.0", true, "get", "/%2e%2e", "", "HTTP/1.0"},
        {"GET /a  HTTP/1.0", true, "GET", "/a", "", " HTTP/1.0"},  // one blank is the separator
        {"GET /a ", true, "GET", "/a", "", ""},
        {"GET /a", false, "", "", "", ""},  // nothing behind the URL
        {"GET", false, "", "", "", ""},
        {" /a HTTP/1.0", false, "", "", "", ""},  // no method
        {"", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        RequestLine line;
        ASSERT_EQ(parseRequestLine(c.line, line), c.parsed) << c.line;
        // What a refused line leaves in the fields is not laid down.
        if (!c.parsed) continue;
        EXPECT_EQ(line.method, c.method) << c.line;
        EXPECT_EQ(line.rawPath, c.rawPath) << c.line;
        EXPECT_EQ(line.query, c.query) << c.line;
        EXPECT_EQ(line.protocol, c.protocol) << c.line;
    }
}

TEST(HttpRequestSteps, ReadHeaderLine) {
    struct Case {
        const char* line;
        const char* authorization;  // nullptr: none taken
        long long ifModifiedSince;
        const char* userAgent;      // nullptr: none taken
        size_t contentLength;
    } cases[] = {
        {"Authorization: Basic Y2tyVRP4k1NwloR0", "chief:secret", -1, nullptr, 0},
        {"authorization:Basic Y2hpZWY6", "chief:", -1, nullptr, 0},  // any case, blanks optional
        {"Authorization: Bearer", "", -1, nullptr, 0},
        {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", nullptr, 784111777, nullptr, 0},
        {"If-Modified-Since: yesterday", nullptr, -1, nullptr, 0},
        {"User-Agent: Mozilla/4.0 (MSIE 6.0)", nullptr, -1, "Mozilla/4.0 (MSIE 6.0)", 0},
        {"CONTENT-LENGTH:\t42", nullptr, -1, nullptr, 42},
        {"Content-Length 5", nullptr, -1, nullptr, 0},  // no colon: another header
        {"X-User-Agent: spoof", nullptr, -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        // The header step only stores values in the connection, so no open socket is needed.
        HttpConnection request(INVALID_SOCKET, sockaddr_in{});
        size_t contentLength = 0;
        readHeaderLine(c.line, request, contentLength);
        // The flag tells a header without usable content from a missing one: "Authorization:
        // Bearer" sets it and leaves the text empty.
        EXPECT_EQ(request.hasAuthorization, c.authorization != nullptr) << c.line;
        EXPECT_EQ(request.authorization, c.authorization ? c.authorization : "") << c.line;
        // -1 stands both for no header and for a date that cannot be parsed.
        EXPECT_EQ(request.ifModifiedSince, c.ifModifiedSince) << c.line;
        EXPECT_EQ(request.hasUserAgent, c.userAgent != nullptr) << c.line;
        EXPECT_EQ(request.userAgent, c.userAgent ? c.userAgent : "") << c.line;
        EXPECT_EQ(contentLength, c.contentLength) << c.line;
    }
}

TEST(HttpRequestSteps, ReadHeaderLineNotesABrowsersHeaders) {
    // Names count in any case but must match whole, so "Originator" and "X-Origin" are not taken
    // for "Origin". User-Agent is no sign of a browser here, since other clients send it too.
    const struct {
        const char* line;
        bool browser;
    } cases[] = {
        {"Origin: http://example.com", true},  {"Referer: http://example.com/", true},
        {"cookie: a=b", true},                 {"Sec-Fetch-Site: cross-site", true},
        {"sec-fetch-mode: no-cors", true},     {"Originator: x", false},
        {"X-Origin: http://example.com", false}, {"User-Agent: Mozilla/5.0", false},
        {"Host: 127.0.0.1", false},
    };
    for (const auto& c : cases) {
        HttpConnection request(INVALID_SOCKET, sockaddr_in{});
        size_t contentLength = 0;
        readHeaderLine(c.line, request, contentLength);
        EXPECT_EQ(request.browserHeaders, c.browser) << c.line;
    }
}

TEST(HttpRequestSteps, ARequestFromAnotherSiteIsToldByItsHeaders) {
    const struct {
        std::vector<const char*> lines;
        bool anotherSite;
    } cases[] = {
        {{}, false},
        {{"Host: agent:4044"}, false},
        {{"Host: agent:4044", "Origin: http://agent:4044"}, false},
        {{"Host: Agent:4044", "Origin: http://agent:4044  "}, false},
        {{"Host: agent", "Origin: http://agent"}, false},
        {{"Host: agent:80", "Origin: http://agent"}, false},
        {{"Host: [::1]:4044", "Origin: http://[::1]:4044"}, false},
        {{"Host: agent:4044", "Origin: http://agent:4045"}, true},
        {{"Host: agent:4044", "Origin: http://agent"}, true},
        {{"Host: agent:443", "Origin: https://agent"}, false},
        {{"Host: agent", "Origin: https://agent"}, false},
        {{"Host: agent:80", "Origin: https://agent"}, true},
        {{"Host: agent:4044", "Origin: ftp://agent:4044"}, false},
        {{"Host: agent", "Origin: ftp://agent"}, true},
        {{"Host: agent:4044", "Origin: http://other:4044"}, true},
        {{"Host: agent:4044", "Origin: null"}, true},
        {{"Origin: http://agent:4044"}, true},
        {{"Host: agent:4044", "Origin: http://agent:4044x"}, true},
        {{"Sec-Fetch-Site: same-site", "Sec-Fetch-Mode: no-cors"}, false},
        {{"Sec-Fetch-Site: cross-site"}, true},
        {{"Sec-Fetch-Site: Cross-Site", "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: image"}, true},
        {{"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: iframe"}, true},
        {{"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document"}, false},
        {{"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate"}, false},
    };
    for (const auto& c : cases) {
        // A new connection for each case, because the headers gather in request.site and the
        // verdict depends on their combination.
        HttpConnection request(INVALID_SOCKET, sockaddr_in{});
        size_t contentLength = 0;
        std::string lines;
        for (const char* line : c.lines) {
            readHeaderLine(line, request, contentLength);
            // Only the label for a failure message.
            lines += std::string(line) + "|";
        }
        EXPECT_EQ(comesFromAnotherSite(request.site), c.anotherSite) << lines;
    }
}

TEST(HttpRequestSteps, ResolveRequestPath) {
    // The problem text is empty on success. Decoding comes first, then the check for a leading "/"
    // and for control characters, so "%2Fa" is accepted and "/a%0Ab" is not. "/a%2F..%2Fb" becomes
    // "a/../b", which cannot be collapsed and is refused for its "..".
    struct Case {
        const char* rawPath;
        const char* problem;
        const char* file;
    } cases[] = {
        {"/", "", "index.htm"},
        {"/status", "", "status"},
        {"/plugins/sample/a%20b.htm", "", "plugins/sample/a b.htm"},
        {"/a/b/../c.htm", "", "a/c.htm"},
        {"/a%2F..%2Fb", "Illegal filename.", nullptr},  // decoded first, then checked
        {"/dir/", "", "dir/"},
        {"/../etc/passwd", "Illegal filename.", nullptr},
        {"/a/b/../../../c", "Illegal filename.", nullptr},
        {"//etc/passwd", "Illegal filename.", nullptr},
        {"/a\\..\\..\\b", "Illegal filename.", nullptr},
        {"/%2e%2e/x", "Illegal filename.", nullptr},
        {"/a%0Ab", "Bad filename.", nullptr},
        {"/a%00b", "Bad filename.", nullptr},
        {"/a%7F", "Bad filename.", nullptr},
        {"relative", "Bad filename.", nullptr},
        {"%2Fa", "", "a"},
        {"", "Bad filename.", nullptr},
    };
    for (const Case& c : cases) {
        HttpConnection request(INVALID_SOCKET, sockaddr_in{});
        EXPECT_EQ(resolveRequestPath(c.rawPath, "/srv/htdocs", request), c.problem) << c.rawPath;
        // Rows without a file are refusals, for which only the problem text is compared.
        if (!c.file) continue;
        EXPECT_EQ(request.file, c.file) << c.rawPath;
        EXPECT_EQ(request.filename, std::string("/srv/htdocs/") + c.file) << c.rawPath;
        // The path keeps its decoded form from before the collapsing: "/a/b/../c.htm" stays so in
        // path while file is "a/c.htm".
        EXPECT_EQ(request.path, decodeUrl(c.rawPath)) << c.rawPath;
    }
}

// One request served in this process by a server whose only command shows
// the parameters it was given.
namespace {

class ShowParametersCommand : public Command {
public:
    ShowParametersCommand() : Command("show") {}
    int execute(HttpConnection&, Parameters& params, Buffer& out) override {
        // Writes "a=1;b=2;" in the order in which the names are listed, so the tests also fix that
        // order: query before body. The line end in the expected replies is not written here.
        for (const std::string& name : params.getParameterNames()) out.append(name + "=" + params.getParameter(name) + ";");
        return 0;
    }
};

// Sets up an application, a server and a listening socket for each test. The test accepts the
// connection itself and passes it to an HttpRequest, so the steps of one exchange stay under its
// control.
class OneRequest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Init());  // the agent runs: no shutdown yet
        wsaStartup();
        // mkdtemp replaces the X's in place and needs them at the very end, so the "/" is added
        // only afterwards.
        installDir = "/tmp/velmo-http-request-XXXXXX";
        ASSERT_NE(mkdtemp(installDir.data()), nullptr);
        installDir += "/";
        server = std::make_unique<HttpServer>(0, installDir);
        server->addCommand(new ShowParametersCommand);
        listener = sockSocket(false);
        // The port is left at 0, so the system picks a free one. It is read back with
        // sockGetSockName because the client has to know it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sockBind(listener, address), 0);
        ASSERT_EQ(sockListen(listener, 5), 0);
        ASSERT_EQ(sockGetSockName(listener, &address), 0);
        port = ntohs(address.sin_port);
    }
    void TearDown() override {
        sockClose(listener);
        server.reset();
        // rmdir removes the directory only if it is empty.
        rmdir(installDir.c_str());
    }

    // Sends the pieces with a pause between them and returns the body of the reply.
    std::string exchange(const std::vector<std::string>& pieces) {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The connection completes in the backlog of the listening socket, so connect can return
        // before sockAccept is called on this same thread.
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
        SOCKET accepted = sockAccept(listener, nullptr);
        // Runs beside the client, since the request has to wait for pieces that are still to be
        // sent.
        std::thread serving([accepted] {
            HttpRequest request(accepted, 0);
            request.Run();
        });
        for (const std::string& piece : pieces) {
            // The request may be answered and closed before all pieces are sent; MSG_NOSIGNAL
            // turns that into an error return instead of a signal that ends the test program.
            send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
            usleep(100 * 1000);  // a slow client: each piece on its own (a busy machine may join them)
        }
        std::string reply;
        // The reply is complete when the server closes the connection and recv returns 0.
        char chunk[4096];
        ssize_t n;
        while ((n = recv(client, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, static_cast<size_t>(n));
        close(client);
        serving.join();
        // The body starts behind the 4 characters of the blank line. Without one the whole reply
        // is returned, so that it shows up in the failure message.
        size_t body = reply.find("\r\n\r\n");
        return body == std::string::npos ? reply : reply.substr(body + 4);
    }

    // Declared first and therefore destroyed last, after the server.
    CApplication app;
    std::string installDir;
    std::unique_ptr<HttpServer> server;
    SOCKET listener = INVALID_SOCKET;
    int port = 0;
};

TEST_F(OneRequest, FormBodyJoinsTheQuery) {
    // Content-Length 11 is exactly "b=2&c=three": 3 + 1 + 7 characters. In the cases below the
    // body arrives with the head, after it, or in two parts, and has to give the same parameters.
    const std::string head = "POST /show?a=1 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 11\r\n\r\n";
    EXPECT_EQ(exchange({head + "b=2&c=three"}), "a=1;b=2;c=three;\r\n");
    // The body after the head, and split across pieces.
    EXPECT_EQ(exchange({head, "b=2&c=three"}), "a=1;b=2;c=three;\r\n");
    EXPECT_EQ(exchange({head + "b=2", "&c=three"}), "a=1;b=2;c=three;\r\n");
    // Only Content-Length bytes count; a GET's body is not read.
    EXPECT_EQ(exchange({head + "b=2&c=threeXYZ"}), "a=1;b=2;c=three;\r\n");
    EXPECT_EQ(exchange({"GET /show?a=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\nb=2"}), "a=1;\r\n");
}

TEST_F(OneRequest, ReservedNamesAreDroppedFromOutsideRequests) {
    // "messages" and names that start with "$" are dropped, also when the "$" comes as "%24", so
    // names are judged after decoding.
    EXPECT_EQ(exchange({"GET /show?messages=x&%24id=1&$form=2&keep=3 HTTP/1.0\r\n\r\n"}), "keep=3;\r\n");
    // The same holds for names in a form body.
    EXPECT_EQ(exchange({"POST /show HTTP/1.0\r\nContent-Length: 17\r\n\r\nmessages=x&keep=4"}), "keep=4;\r\n");
}

TEST_F(OneRequest, DelayHoldsTheReplyUntilShutdown) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point started = Clock::now();
    EXPECT_EQ(exchange({"GET /show?delay=250 HTTP/1.0\r\n\r\n"}), "delay=250;\r\n");
    // The delay is in milliseconds. It is itself an ordinary parameter, so the command still shows
    // it.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));

    // The shutdown comes while the reply is held (or, on a slow machine,
    // before it: then the delay ends at once all the same).
    std::thread stop([this] {
        usleep(300 * 1000);
        // The event that ends the run also ends the wait, and the held reply is still sent in
        // full.
        SetEvent(app.runEvent);
    });
    started = Clock::now();
    EXPECT_EQ(exchange({"GET /show?delay=60000 HTTP/1.0\r\n\r\n"}), "delay=60000;\r\n");
    // Far below the 60 seconds asked for, yet with room for a slow machine.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
    // The thread uses app, so it has to end before the fixture is destroyed.
    stop.join();
}

}  // namespace
