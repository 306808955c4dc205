// The web server running in this process with short limits: how a request
// head ends and how long it may be, the one deadline of head and body, the
// body limit, links in the web root, the cap on one client's connections,
// reused request threads, the workers of a burst going again, and the accept
// loop out of descriptors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/web/buffer.h"
#include "agent/web/request_workers.h"
#include "netlib/agent_log.h"
#include "netlib/thread.h"
#include "running_server.h"
#include "shared/descriptor_exhaustion.h"
#include "shared/page_text.h"
#include "shared/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class WebServer : public ::testing::Test {
protected:
    void SetUp() override { writeFile(server.htdocs() + "page.htm", "<p>page</p>"); }
    RunningServer server{testLimits(600)};
};

TEST(RequestHead, EndsAtTheFirstEmptyLineByOneRule) {
    struct Case {
        const char* bytes;
        size_t length;  // 0: not complete
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", 18}, {"GET / HTTP/1.0\n\n", 16},  {"GET / HTTP/1.0\n\r\n", 17},
        {"GET / HTTP/1.0\r\n\n", 17},   {"\r\nrest", 2},             {"\nrest", 1},
        {"GET / HTTP/1.0\r\nA: b\r\n\r\nbody", 24},                  {"GET / HTTP/1.0\r\n", 0},
        {"GET / HTTP/1.0\r\n\r", 0},    {"GET / HTTP/1.0\r\r\n", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requestHeadLength(c.bytes, strlen(c.bytes)), c.length) << c.bytes;
        // The same answer when the bytes come one at a time.
        HeadEndFinder finder;
        size_t found = 0;
        for (size_t arrived = 1; arrived <= strlen(c.bytes) && found == 0; ++arrived) {
            found = finder.find(c.bytes, arrived);
        }
        EXPECT_EQ(found, c.length) << c.bytes;
    }
}

TEST_F(WebServer, EveryHeadEndingIsAnsweredAtOnce) {
    for (const char* ending : {"\r\n\r\n", "\n\n", "\n\r\n", "\r\n\n"}) {
        const auto start = Clock::now();
        const std::string reply = server.exchange(std::string("GET /page.htm HTTP/1.0") + ending);
        EXPECT_EQ(statusLine(reply), "HTTP/1.0 200 Ok") << reply;
        EXPECT_LT(msSince(start), 400) << "the head was not seen to end";
    }
}

TEST_F(WebServer, TheHeadLimitCountsTheHeadExactly) {
    auto headOf = [](size_t total) {
        const std::string start = "GET /page.htm HTTP/1.0\r\nX-Filler: ";
        return start + std::string(total - start.size() - 4, 'f') + "\r\n\r\n";
    };
    EXPECT_EQ(statusLine(server.exchange(headOf(16 * 1024))), "HTTP/1.0 200 Ok");
    const std::string over = server.exchange(headOf(16 * 1024 + 1));
    EXPECT_EQ(statusLine(over), "HTTP/1.0 400 Bad Request");
    EXPECT_TRUE(containsTexts(over, {"<P>Request too large.</P>"}));
}

TEST_F(WebServer, HeadAndBodyShareOneDeadline) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;  // sent 200 ms apart, the connection left open
    } cases[] = {
        {"a head that never ends", {"GET /page.htm HTTP/1.0\r\n", "X: 1\r\n", "X: 2\r\n", "X: 3\r\n", "X: 4\r\n"}},
        {"a body that never ends", {"POST /page.htm HTTP/1.0\r\nContent-Length: 100\r\n\r\na=1", "&b=2"}},
        {"a slow head, then a slow body",
         {"POST /page.htm HTTP/1.0\r\n", "Content-Length: 100\r\n", "\r\na=1", "&b=2", "&c=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int s = server.connectToServer();
        ASSERT_GE(s, 0);
        const auto start = Clock::now();
        std::string reply;
        for (const std::string& piece : c.pieces) {
            send(s, piece.data(), piece.size(), MSG_NOSIGNAL);
            reply += RunningServer::readAll(s, 200);
            if (!reply.empty()) break;
        }
        reply += RunningServer::readAll(s, 10000);
        close(s);
        EXPECT_EQ(statusLine(reply), "HTTP/1.0 408 Request Timeout");
        EXPECT_TRUE(containsTexts(reply, {"The request did not arrive in time."}));
        EXPECT_GE(msSince(start), 550);
        EXPECT_LT(msSince(start), 1500);
    }
}

TEST_F(WebServer, AFormBodyOverTheLimitIsRefusedNotDropped) {
    const std::string form(64 * 1024, 'a');
    auto post = [this](size_t declared, const std::string& body) {
        return server.exchange("POST /page.htm HTTP/1.0\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" +
                               body);
    };
    EXPECT_EQ(statusLine(post(form.size(), form)), "HTTP/1.0 200 Ok");
    for (size_t declared : {form.size() + 1, size_t{1} << 40}) {
        const std::string reply = post(declared, form);
        EXPECT_EQ(statusLine(reply), "HTTP/1.0 400 Bad Request") << declared;
        EXPECT_TRUE(containsTexts(reply, {"<P>Request too large.</P>"}));
    }
    const std::string cut = server.exchange("POST /page.htm HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(statusLine(cut), "HTTP/1.0 408 Request Timeout");
}

TEST_F(WebServer, LinksAreServedOnlyToRegularFilesInsideTheWebRoot) {
    const std::string root = server.htdocs();
    writeFile(server.folder + "/outside.htm", "OUTSIDE CONTENT");
    writeFile(root + "log.txt", "the private log");
    ASSERT_EQ(symlink("../outside.htm", (root + "out.htm").c_str()), 0);
    ASSERT_EQ(symlink("..", (root + "up").c_str()), 0);
    ASSERT_EQ(symlink("log.txt", (root + "innocent.htm").c_str()), 0);
    ASSERT_EQ(symlink("page.htm", (root + "alias.htm").c_str()), 0);
    ASSERT_EQ(mkdir((root + "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../page.htm", (root + "sub/back.htm").c_str()), 0);
    for (const char* path : {"/out.htm", "/up/outside.htm", "/up/htdocs/log.txt", "/innocent.htm"}) {
        const std::string reply = server.exchange("GET " + std::string(path) + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(statusLine(reply), "HTTP/1.0 404 Not Found") << path;
        EXPECT_TRUE(lacksTexts(reply, {"OUTSIDE CONTENT", "the private log"}));
    }
    for (const char* path : {"/alias.htm", "/sub/back.htm", "/up/htdocs/page.htm"}) {
        const std::string reply = server.exchange("GET " + std::string(path) + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(statusLine(reply), "HTTP/1.0 200 Ok") << path;
        EXPECT_TRUE(containsTexts(reply, {"<p>page</p>"}));
    }
}

TEST(WebServerLimits, OneClientsConnectionsAreCapped) {
    // A head deadline well past the wait below: the held connections stay
    // held however slowly a busy machine lets the server take them.
    RunningServer server(testLimits(30000, 16, 2));
    writeFile(server.htdocs() + "page.htm", "<p>page</p>");
    // Two connections held open with half a head each: the client's share.
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(server.connectToServer());
        send(held.back(), "GET /", 5, MSG_NOSIGNAL);
    }
    // Once the server has taken both, a third is refused.
    std::string refused;
    EXPECT_TRUE(waitUntil(
        [&] {
            refused = server.exchange("GET /page.htm HTTP/1.0\r\n\r\n");
            return statusLine(refused) == "HTTP/1.0 503 Service Unavailable";
        },
        10000, 20))
        << refused;
    // The line is written once, right after the refusal went out.
    const std::string line = "A client holds 2 connections";
    EXPECT_TRUE(waitUntil([&] { return agentLog().text().find(line) != std::string::npos; })) << agentLog().text();
    const std::string log = agentLog().text();
    EXPECT_EQ(log.find(line), log.rfind(line));
    // Once the server has seen one of them close, the client's next connection is served.
    close(held.back());
    held.pop_back();
    EXPECT_TRUE(waitUntil(
        [&] { return statusLine(server.exchange("GET /page.htm HTTP/1.0\r\n\r\n")) == "HTTP/1.0 200 Ok"; }, 10000,
        20));
    for (int s : held) close(s);
}

int processThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
    }
    return -1;
}

TEST_F(WebServer, RequestThreadsAreReusedAndCountedOnlyWhileTheyServe) {
    const int runningBefore = Thread::numRunning();
    const int threadsBefore = processThreads();
    int most = threadsBefore;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(statusLine(server.exchange("GET /page.htm HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 Ok");
        most = std::max(most, processThreads());
        // A worker stops counting just after its reply is out, which the client
        // may see first; the next request comes once it has, as from a client
        // that waits for each request to be done with (a busy machine could
        // otherwise still hold the worker when the next one comes).
        ASSERT_TRUE(waitUntil([&] { return Thread::numRunning() == runningBefore; })) << Thread::numRunning();
    }
    EXPECT_LE(most, threadsBefore + 2) << "one client at a time needs a worker and one waiting";
}

TEST(WebServerLimits, TheWorkersOfABurstGoAgainOnceIdleForTheAcceptTimeOut) {
    RunningServer server(testLimits(3000));
    writeFile(server.htdocs() + "page.htm", "<p>page</p>");
    const int threadsBefore = processThreads();
    // Connections held with half a head each: every one keeps a worker of its own.
    const int burst = 12;
    std::vector<int> held;
    for (int i = 0; i < burst; ++i) {
        held.push_back(server.connectToServer());
        send(held.back(), "GET /", 5, MSG_NOSIGNAL);
    }
    ASSERT_TRUE(waitUntil([&] { return processThreads() >= threadsBefore + burst; }, 10000, 10)) << processThreads();
    const std::string rest = "page.htm HTTP/1.0\r\n\r\n";
    for (int s : held) {
        send(s, rest.data(), rest.size(), MSG_NOSIGNAL);
        EXPECT_EQ(statusLine(RunningServer::readAll(s, 10000)), "HTTP/1.0 200 Ok");
        close(s);
    }
    // Idle, the workers beyond the four an idle server keeps end once they have
    // waited an accept time-out; the four sleep on without one.
    const int kept = 4;
    const auto start = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return processThreads() <= threadsBefore + kept; }, kAcceptTimeoutMs + 10000, 50))
        << processThreads() - threadsBefore;
    EXPECT_GE(msSince(start), kAcceptTimeoutMs - 1000) << "the workers went before their time-out";
    EXPECT_EQ(statusLine(server.exchange("GET /page.htm HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 Ok");
}

TEST(WebServerLimits, OutOfDescriptorsTheAcceptLoopBacksOffAndLogsOnce) {
    RunningServer server(testLimits(3000));
    writeFile(server.htdocs() + "page.htm", "<p>page</p>");
    // Connections made while the process may open nothing more, whose
    // requests wait: their sockets come first, as connecting takes no
    // descriptor, so the server can take none of them before.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const std::string line = "Accept failed for lack of descriptors or memory";
    long long cpuMs = 0;
    {
        DescriptorExhaustion exhausted;
        ASSERT_TRUE(exhausted.ok());
        for (int s : waiting) {
            ASSERT_TRUE(server.connectSocket(s));
            send(s, "GET /page.htm HTTP/1.0\r\n\r\n", 26, MSG_NOSIGNAL);
        }
        EXPECT_TRUE(waitUntil([&] { return agentLog().text().find(line) != std::string::npos; })) << agentLog().text();
        // A window of CPU time while the accept keeps failing: it may only take a share of it.
        const long long before = processCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        cpuMs = processCpuMs() - before;
    }
    EXPECT_LT(cpuMs, 300) << "the accept loop spins";
    const std::string log = agentLog().text();
    EXPECT_EQ(log.find(line), log.rfind(line));
    // Served once descriptors are there again.
    for (int s : waiting) {
        EXPECT_EQ(statusLine(RunningServer::readAll(s, 10000)), "HTTP/1.0 200 Ok");
        close(s);
    }
}

}  // namespace
