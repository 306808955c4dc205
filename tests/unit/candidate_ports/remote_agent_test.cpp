// The agent-to-agent client and the network test thread base against a fake
// agent on the real candidate ports. The remote-agent cache lives as long as
// the process, so every test asks for host texts of its own (the fake listens
// on every loopback address).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/candidate_ports.h"
#include "agent/core/performance_agent.h"
#include "agent/results/remote_agent.h"
#include "agent/results/request.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/results/test_thread.h"
#include "agent/tests/bandwidth_test_thread.h"
#include "agent/tests/streaming_test_thread.h"
#include "fake_agent.h"
#include "loopback_peers.h"
#include "netlib/agent_log.h"
#include "netlib/socket_exception.h"
#include "netlib/thread.h"
#include "ntservice/application.h"
#include "platform/sockets.h"
#include "private_state_root.h"
#include "shared/private_network.h"
#include "shared/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fake's standing status page. Later checks count on it naming version 2.1 and the ports 5001,
// 5002 and 5003 followed by a 0.
const char* const kAgentReply = kFakeAgentStatus;
const char* const kNotProper =
    "<p>Sorry, but the Velmo agent you specified did not respond properly and cannot be used.</p>";
const char* const kNoContact =
    "Sorry, but Velmo could not establish communication with another Velmo at that address.</p>";
// 64 KiB of reply text. Request::ask() reports one more than the text it holds, so the check
// against this cap allows kReplyCap + 1, which is 65537.
const size_t kReplyCap = 64 * 1024;

// Whole milliseconds, rounded down. The clock is the steady one, so setting the system time during
// a test does not disturb the bounds.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Every candidate port drops connection requests without a word, as a
// computer behind a firewall does: a listener whose queue of one is full.
class SilentPorts {
public:
    // Closes the listeners and the queued clients alike. An entry of -1 from a failed socket() is
    // harmless, since close() just reports an error for it.
    ~SilentPorts() {
        for (int s : sockets) close(s);
    }
    // false when a port could not be made silent. Every listener first: a
    // queued connection's own port, picked by the system, may be a candidate
    // port further on.
    bool take() {
        // The table of candidate ports ends with a 0, so both loops here stop there and need no
        // count.
        for (const int* port = candidatePorts; *port != 0; ++port) {
            sockaddr_in address = loopback::address(*port);
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Stored before any check, so that the destructor closes it on the early returns too.
            sockets.push_back(listener);
            // A backlog of 0 still leaves room for one finished connection on Linux. Nothing here
            // calls accept(), so the one made below keeps that place taken.
            if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                listen(listener, 0) != 0) {
                return false;
            }
        }
        for (const int* port = candidatePorts; *port != 0; ++port) {
            const sockaddr_in address = loopback::address(*port);
            const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockets.push_back(queued);
            // The kernel finishes this handshake without an accept(), so the blocking connect
            // returns. From then on the queue is full and further connection requests to the port
            // go unanswered.
            if (connect(queued, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
        }
        return true;
    }

private:
    std::vector<int> sockets;
};

// What the test body saw when the thread called it.
struct Probe {
    // The counters are atomic because the test's own thread writes them while the main thread
    // holds the same Probe.
    std::atomic<int> calls{0};
    std::atomic<int> stateAtCall{0};
    std::atomic<int> controlPort{0};  // of the remote agent the test was given
    // A plain string: it is written on the test's thread and read only after runTest() has
    // returned, which is after the wait for that thread.
    std::string xmlAtCall;
};

// The smallest test the thread base can run. The base does everything around it (finding the
// agent, recording the start, catching what is thrown), and runTest() only notes what it was given
// before handing over to the body. The 30 passed to the base is the time limit that shows up in
// the result's XML.
class TinyTest : public PerformanceTestThread {
public:
    TinyTest(std::shared_ptr<TestResult> result, const std::string& host, std::function<void(TestResult&)> body,
             std::shared_ptr<Probe> probe)
        : PerformanceTestThread(std::move(result), host, 4044, -1, 1, 30, "TinyTestThread"),
          body(std::move(body)),
          probe(std::move(probe)) {}

    void runTest() override {
        // State and XML are taken before the body runs, because the body changes the state. They
        // show what the base had recorded by the time it called runTest().
        probe->stateAtCall = result->getState();
        probe->xmlAtCall = result->toXml();
        // Without a remote agent controlPort keeps its 0.
        if (std::shared_ptr<RemoteAgent> agent = checkRemoteAgent()) probe->controlPort = agent->getControlPort();
        ++probe->calls;
        // Last, because a body may throw: the probe is complete by then, and the exception leaves
        // runTest() for the base to handle.
        body(*result);
    }

private:
    std::function<void(TestResult&)> body;
    std::shared_ptr<Probe> probe;
};

void endNormally(TestResult& result) { result.setState(TestDone); }

class CandidatePorts : public testing::Test {
protected:
    void SetUp() override {
        // Comes first, since the tests bind the real candidate ports and count on finding them
        // free.
        SKIP_WITHOUT_PRIVATE_NETWORK();
        ASSERT_TRUE(app.Init());
        ASSERT_EQ(wsaStartup(), 0);
        TestLog::create(100);
    }
    // GoogleTest calls this even when an assertion in SetUp() returned early, so destroy() can be
    // reached without a create() before it.
    void TearDown() override { TestLog::destroy(); }

    // Runs a TinyTest to host and waits (bounded) until its thread has ended.
    std::shared_ptr<TestResult> runTest(const std::string& host, std::function<void(TestResult&)> body,
                                        const std::shared_ptr<Probe>& probe) {
        return runThread([&](std::shared_ptr<TestResult> result) {
            // Moving body out of the captured parameter works only because runThread() calls make
            // once; a second call would get an empty function.
            return new TinyTest(std::move(result), host, std::move(body), probe);
        });
    }

    // Runs the test thread that make gives for a new result, until it has ended (bounded).
    std::shared_ptr<TestResult> runThread(
        const std::function<PerformanceTestThread*(std::shared_ptr<TestResult>)>& make) {
        auto result = TestLog::instance()->newTestResult();
        // These counts are taken before make is called, because constructing the thread object
        // already changes them. The checks below compare with them instead of fixed numbers.
        const int runBefore = agent.numTestsRun;
        const int inProgressBefore = agent.numTestsInProgress;
        const int threadsBefore = Thread::numRunning();
        PerformanceTestThread* thread = make(result);
        // The test counts as run from its construction on, before Start().
        EXPECT_EQ(agent.numTestsRun, runBefore + 1);
        // The thread object is not touched after this call. Its end is seen only through the
        // number of running threads.
        EXPECT_TRUE(thread->Start());
        EXPECT_TRUE(waitUntil([&] { return Thread::numRunning() <= threadsBefore; }, 30000, 10))
            << "the test thread did not end";
        // The wait above is content with fewer threads than before; this demands exactly the
        // number there was.
        EXPECT_EQ(Thread::numRunning(), threadsBefore);
        EXPECT_EQ(agent.numTestsInProgress, inProgressBefore);
        return result;
    }

    // Members are constructed in this order and destroyed in reverse, so the state root is there
    // before app and agent and outlasts both.
    PrivateStateRoot stateRoot;
    CApplication app;
    PerformanceAgent agent;
};

// In a network namespace of its own every candidate port is free.
#define SERVE_ON(fake, port) ASSERT_TRUE((fake).listen(port)) << "candidate port " << (port) << " is taken"

TEST_F(CandidatePorts, FindControlPortQueriesOncePerHostText) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    int port = 0;
    ASSERT_EQ(RemoteAgent::findControlPort("127.0.0.1", port), Reach::Answered);
    EXPECT_EQ(port, 4044);
    EXPECT_EQ(fake.connections(), 1);
    auto cached = RemoteAgent::find("127.0.0.1");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->getVersion(), "2.1");
    EXPECT_TRUE(cached->isFound() && cached->isResponding() && cached->isCompatible());
    // inet_ntoa() gives a char pointer; the std::string on the other side makes this a comparison
    // of text, not of pointers.
    EXPECT_EQ(inet_ntoa(cached->getAddress()), std::string("127.0.0.1"));
    EXPECT_EQ(cached->getPort(0), 5001);
    EXPECT_EQ(cached->getPort(1), 5002);
    EXPECT_EQ(cached->getPort(2), 5003);
    EXPECT_EQ(cached->getPort(3), 0);

    // Cleared so that the lookup from the cache has to fill in the port itself.
    port = 0;
    ASSERT_EQ(RemoteAgent::findControlPort("127.0.0.1", port), Reach::Answered);
    EXPECT_EQ(port, 4044);
    EXPECT_EQ(fake.connections(), 1) << "a cached host is asked again";

    // Another text for the same computer is another entry.
    ASSERT_EQ(RemoteAgent::findControlPort("localhost", port), Reach::Answered);
    EXPECT_EQ(fake.connections(), 2);
    // Compares the pointers: two separate objects, although both texts lead to the same fake.
    EXPECT_NE(RemoteAgent::find("localhost"), cached);
}

TEST_F(CandidatePorts, TheWalkGoesInTableOrder) {
    FakeAgent second;
    SERVE_ON(second, 4047);
    int port = 0;
    // Nothing listens on 4044 yet, so the search has to get past that port to reach 4047.
    ASSERT_EQ(RemoteAgent::findControlPort("127.0.0.2", port), Reach::Answered);
    EXPECT_EQ(port, 4047);
    EXPECT_EQ(RemoteAgent::find("127.0.0.2")->getControlPort(), 4047);

    // With agents on both, the earlier port wins.
    FakeAgent first;
    SERVE_ON(first, 4044);
    // An empty string is the success answer; anything else is the message for the user.
    EXPECT_EQ(RemoteAgent::checkRemoteComputer("127.0.0.3", port), "");
    EXPECT_EQ(port, 4044);
    EXPECT_EQ(second.requests(), 1);
}

TEST_F(CandidatePorts, CheckRemoteComputerAlwaysQueriesAndReplacesTheEntry) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    // A value no port can have, so that 4044 below must have been written by the call.
    int port = -7;
    ASSERT_EQ(RemoteAgent::checkRemoteComputer("127.0.0.4", port), "");
    EXPECT_EQ(port, 4044);
    auto before = RemoteAgent::find("127.0.0.4");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->getPort(0), 5001);

    // The new first port tells a fresh query from a cached one: 6001 can only come from asking
    // again, 5001 only from the old entry.
    fake.answer("2.1\r\nVelmo agent status\r\n6001\r\n6002\r\n6003\r\n0\r\n");
    ASSERT_EQ(RemoteAgent::checkRemoteComputer("127.0.0.4", port), "");
    EXPECT_EQ(fake.connections(), 2);
    auto after = RemoteAgent::find("127.0.0.4");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->getPort(0), 6001);
    // A holder of the replaced entry still has it whole.
    EXPECT_EQ(before->getPort(0), 5001);

    // This lookup is served from the entry just replaced, so the count of connections stays at 2.
    ASSERT_EQ(RemoteAgent::findControlPort("127.0.0.4", port), Reach::Answered);
    EXPECT_EQ(fake.connections(), 2);
}

TEST_F(CandidatePorts, APeerThatClosesWithoutAnswerIsFoundButNotUsable) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    fake.answer("");
    int port = -7;
    // checkRemoteComputer() wants a usable agent: an empty status gives the message, sets the port
    // to 0 and leaves nothing in the cache. It has to run before findControlPort() here, because
    // that one does store an entry.
    EXPECT_EQ(RemoteAgent::checkRemoteComputer("127.0.0.5", port), kNotProper);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(RemoteAgent::find("127.0.0.5"), nullptr);

    // findControlPort() is content with a peer that took the connection. It reports Answered with
    // port 4044 and caches an entry whose version is empty and whose ports are 0.
    ASSERT_EQ(RemoteAgent::findControlPort("127.0.0.5", port), Reach::Answered);
    EXPECT_EQ(port, 4044);
    auto cached = RemoteAgent::find("127.0.0.5");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->getVersion(), "");
    EXPECT_EQ(cached->getPort(0), 0);
}

TEST_F(CandidatePorts, NoAgentAndAnUnknownNameAreToldApartAndNeverCached) {
    struct Case {
        const char* host;
        Reach reach;
        // The whole expected page. The second host text contains markup, so its message also shows
        // that the name is escaped before it goes into HTML.
        std::string message;
    } cases[] = {
        {"127.0.0.6", Reach::NoAgent, kNoContact},
        {"no-such-<b>host.invalid", Reach::NameNotFound,
         "<p>Sorry, but Velmo could not find another computer named no-such-&lt;b&gt;host.invalid.</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        int port = -7;
        EXPECT_EQ(RemoteAgent::checkRemoteComputer(c.host, port), c.message);
        EXPECT_EQ(port, 0);
        // Set again because the two calls differ on failure: checkRemoteComputer() writes 0, while
        // findControlPort() leaves the caller's value alone.
        port = -7;
        EXPECT_EQ(RemoteAgent::findControlPort(c.host, port), c.reach);
        EXPECT_EQ(port, -7);
        EXPECT_EQ(RemoteAgent::find(c.host), nullptr);
    }

    RemoteAgent unknown("no-such-host.invalid");
    EXPECT_FALSE(unknown.queryStatus());
    EXPECT_FALSE(unknown.isFound());
    EXPECT_FALSE(unknown.isResponding());
}

TEST_F(CandidatePorts, AComputerThatNeverAnswersCostsOneWaitForTheFormAndItsTest) {
    // Has to live until the end of the test. Closing the sockets earlier would make the ports
    // refuse instead of staying silent, which is a different outcome from NoAnswer.
    SilentPorts silent;
    ASSERT_TRUE(silent.take());
    const std::string advice = "Check that it is switched on and that a firewall lets the Velmo ports through.";
    auto start = Clock::now();
    int port = -7;
    EXPECT_EQ(RemoteAgent::checkRemoteComputer("127.0.0.12", port),
              "<p>Sorry, but the remote computer did not answer. " + advice + "</p>");
    // One search waits 7 s for the silent ports; the answer is due within ten seconds.
    EXPECT_LT(msSince(start), 10000) << "the candidate ports were not tried at once";

    // The form's own check and the test it starts take what that search found.
    start = Clock::now();
    EXPECT_EQ(RemoteAgent::findControlPort("127.0.0.12", port), Reach::NoAnswer);
    auto result = runTest("127.0.0.12", endNormally, std::make_shared<Probe>());
    EXPECT_EQ(result->getFinalResults(), "<p><b>Sorry, 127.0.0.12 did not answer. " + advice + "</b></p>");
    // Below the 2 s a cached agent's confirmation may take, and a search's 7 s.
    EXPECT_LT(msSince(start), 1500) << "searched again";
}

TEST_F(CandidatePorts, StatusRepliesAreParsedLineByLine) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    struct Case {
        const char* reply;
        const char* version;
        // Slots not listed are 0, which is also what getPort() gives for a line that is missing or
        // not a number. Of the twelve port lines in the first case only ten are kept. Leading
        // digits count, so 4045abc reads as 4045, and a sign is kept. An empty line ends the list:
        // the 4047 after it is not read.
        int ports[10];
    } cases[] = {
        {"2.1\r\nx\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n", "2.1",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // Ports are read by position: a bandwidth port of 0 hides nothing.
        {"2.1\r\nx\r\n0\r\n4046\r\n4047\r\n0\r\n", "2.1", {0, 4046, 4047}},
        {"2.1\nx\n-5\n4045abc\nabc\n7\n", "2.1", {-5, 4045, 0, 7}},
        {"2.1\r\nx\r\n4045\r\n\r\n4047\r\n", "2.1", {4045}},
        {"9.9", "9.9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        fake.answer(c.reply);
        // Made directly instead of through the cache, so each reply is really fetched although the
        // host text stays the same. The name hides the fixture's agent inside the loop.
        RemoteAgent agent("127.0.0.1");
        ASSERT_TRUE(agent.queryStatus());
        EXPECT_EQ(agent.getVersion(), c.version);
        EXPECT_EQ(agent.getControlPort(), 4044);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(agent.getPort(i), c.ports[i]) << "port " << i;
        // Outside the ten slots the answer is -1, which keeps a bad index apart from a port of 0.
        EXPECT_EQ(agent.getPort(10), -1);
        EXPECT_EQ(agent.getPort(-1), -1);
    }
}

TEST_F(CandidatePorts, RequestSendsOnlyTheRequestLineAndCapsTheReply) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    {
        Request request("localhost", 4044, "status");
        // One more than the length of the text, for a reply that arrived whole.
        EXPECT_EQ(request.ask(), static_cast<int>(strlen(kAgentReply)) + 1);
        // The request line and the empty line that ends the head, with no header in between.
        EXPECT_EQ(fake.lastRequest(), "GET /status HTTP/1.0\r\n\r\n");
        EXPECT_EQ(request.getResponse().toString(), kAgentReply);
    }
    {
        // The same request made from a numeric address instead of a host name.
        Request request(loopback, 4044, "cancel?id=3");
        request.ask();
        EXPECT_EQ(fake.lastRequest(), "GET /cancel?id=3 HTTP/1.0\r\n\r\n");
    }
    // 100 KiB, well over the 64 KiB cap, so the reply has to be cut.
    fake.answer(std::string(100 * 1024, 'x'));
    Request request(loopback, 4044, "status");
    int length = request.ask();
    EXPECT_GT(length, 0);
    EXPECT_LE(length, static_cast<int>(kReplyCap) + 1);
}

TEST_F(CandidatePorts, ASlowReplyIsCutAtTheOverallDeadline) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    fake.answer(std::string(200, 'x'), 100);  // 20 s in all
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // The last argument is the overall deadline in milliseconds. With a character every 100 ms,
    // about five of the 200 arrive within 500 ms.
    Request request(loopback, 4044, "status", 500);
    auto start = Clock::now();
    int length = request.ask();
    EXPECT_GE(msSince(start), 450);
    // Far from the whole reply's 20 s and the 10 s of a request without a deadline of its own.
    EXPECT_LT(msSince(start), 5000) << "not cut at the deadline";
    // More than 1 means that at least one character was kept: what arrived before the deadline is
    // handed over, not thrown away.
    EXPECT_GT(length, 1);
    EXPECT_LT(length, 100);
}

TEST_F(CandidatePorts, ATestToAnUnknownHostEndsDoneWithTheReason) {
    auto probe = std::make_shared<Probe>();
    auto result = runTest("no-such-<b>host.invalid", endNormally, probe);
    // The base ends the test before runTest() when the host cannot be found.
    EXPECT_EQ(probe->calls, 0);
    EXPECT_EQ(result->getState(), TestDone);
    EXPECT_NE(result->getFinalResults().find("Sorry, could not find no-such-&lt;b&gt;host.invalid"),
              std::string::npos)
        << result->getFinalResults();
    // The output text shows the message's own tags as escaped text, yet the host name is escaped
    // only once, just as in the final results.
    EXPECT_NE(result->getOutputText().find(
                  "&lt;p&gt;&lt;b&gt;Sorry, could not find no-such-&lt;b&gt;host.invalid&lt;/b&gt;&lt;/p&gt;"),
              std::string::npos)
        << result->getOutputText();
    // The start is recorded only once a remote agent has been found.
    EXPECT_EQ(result->toXml().find("<startTime>"), std::string::npos);
}

TEST_F(CandidatePorts, ATestWithoutARemoteAgentEndsDoneAndCachesNothing) {
    auto probe = std::make_shared<Probe>();
    // The second run shows that the first left nothing behind that changes the outcome. The probe
    // is shared, so its count of 0 covers both runs.
    for (int run = 0; run < 2; ++run) {
        auto result = runTest("127.0.0.7", endNormally, probe);
        EXPECT_EQ(result->getState(), TestDone);
        const std::string message =
            "Sorry, we can contact 127.0.0.7 but either the port number is wrong or it does not have the software "
            "installed.";
        EXPECT_NE(result->getFinalResults().find(message), std::string::npos) << result->getFinalResults();
        EXPECT_NE(result->getOutputText().find(message), std::string::npos);
    }
    EXPECT_EQ(probe->calls, 0);
    EXPECT_EQ(RemoteAgent::find("127.0.0.7"), nullptr);
}

TEST_F(CandidatePorts, ATestRecordsItsStartThenRunsAndConfirmsTheCachedAgentNextTime) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    auto probe = std::make_shared<Probe>();
    auto result = runTest("127.0.0.8", endNormally, probe);
    EXPECT_EQ(probe->calls, 1);
    EXPECT_EQ(probe->stateAtCall, TestStarted);
    const std::string& xml = probe->xmlAtCall;
    size_t remotePort = xml.find("<remotePort>4044</remotePort>");
    size_t start = xml.find("<start>");
    size_t startTime = xml.find("<startTime>");
    size_t timeLimit = xml.find("<timeLimit>30</timeLimit>");
    // Checked on its own because npos is the largest size_t. A missing earlier element makes the
    // chain of comparisons below fail, but a missing timeLimit would let it pass.
    ASSERT_NE(timeLimit, std::string::npos) << xml;
    EXPECT_TRUE(remotePort < start && start < startTime && startTime < timeLimit) << xml;
    EXPECT_EQ(result->getState(), TestDone);
    EXPECT_EQ(fake.connections(), 1);
    ASSERT_NE(RemoteAgent::find("127.0.0.8"), nullptr);

    // One status request on the cached control port, no search.
    fake.answer("2.1\r\nVelmo agent status\r\n6001\r\n6002\r\n6003\r\n0\r\n");
    runTest("127.0.0.8", endNormally, probe);
    EXPECT_EQ(probe->calls, 2);
    EXPECT_EQ(fake.connections(), 2);
    EXPECT_EQ(fake.lastRequest(), "GET /status HTTP/1.0\r\n\r\n");
    // The confirmation also refreshes the cached entry: 6001 comes from the second status reply.
    EXPECT_EQ(RemoteAgent::find("127.0.0.8")->getPort(0), 6001);
}

TEST_F(CandidatePorts, ABandwidthTestRefusedOnAStalePortSearchesOnceMoreAndRuns) {
    loopback::CountingSink listener;
    // Nobody listens on this port, so a connection to it is refused.
    const int stalePort = loopback::unusedPort(SOCK_STREAM);
    auto statusNaming = [](int bandwidthPort) {
        return "2.1\r\nVelmo agent status\r\n" + std::to_string(bandwidthPort) + "\r\n5002\r\n5003\r\n0\r\n";
    };
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    // The standing answer names the real listener, but the one set with answerNext() is served
    // first and only once. The first search therefore learns the stale port and the second the
    // right one.
    fake.answer(statusNaming(listener.port));
    fake.answerNext(statusNaming(stalePort));
    // A text of its own for 127.0.0.1, where the listener is.
    const std::string host = "127.1";
    auto result = runThread([&](std::shared_ptr<TestResult> r) {
        return new BandwidthTestThread(std::move(r), host, 4044, -1, 1, 10, 12 * 8192);
    });
    ASSERT_TRUE(listener.waitForEnd(10000)) << result->toXml() << result->getFinalResults();
    // All 98304 bytes reach the listener, so the refused attempt costs the test none of its data.
    EXPECT_EQ(listener.bytes, 12 * 8192);
    EXPECT_EQ(result->getState(), TestDone);
    EXPECT_EQ(fake.connections(), 2) << "the search, then the search once more";
    EXPECT_NE(result->toXml().find("<remoteBandwidthPort>" + std::to_string(listener.port) + "<"), std::string::npos)
        << result->toXml();
    // The second search's entry has taken the place of the one with the stale port.
    EXPECT_EQ(RemoteAgent::find(host)->getPort(0), listener.port);
}

TEST_F(CandidatePorts, AStreamRequestRefusedByAnAgentThatMovedSearchesOnceMoreAndAsksItThere) {
    FakeAgent leaving, moved;
    SERVE_ON(leaving, 4044);
    SERVE_ON(moved, 4047);
    // The agent on 4044 answers the search and is then gone, so the stream request that follows is
    // refused. The second search finds 4047, which first serves its one status reply and then the
    // standing answer to the stream request.
    leaving.leaveAfter(1);  // its status reply
    moved.answer("7\r\n");  // the id of the stream it starts
    moved.answerNext(kAgentReply);
    auto result = runThread([](std::shared_ptr<TestResult> r) {
        return new StreamingTestThread(std::move(r), "127.0.0.11", 4044, -1, 1, 1, 172, 8600);
    });
    // The fake sends no stream packets at all, and the test still has to end.
    EXPECT_EQ(result->getState(), TestDone);
    EXPECT_EQ(moved.requests(), 2) << "the search once more, then the stream request: " << result->getFinalResults();
    // A prefix check, because the port in the request is chosen at run time.
    EXPECT_EQ(moved.lastRequest().rfind("GET /startStreamServer?port=", 0), 0u) << moved.lastRequest();
    EXPECT_EQ(RemoteAgent::find("127.0.0.11")->getControlPort(), 4047);
}

TEST_F(CandidatePorts, WhatATestThrowsIsRecordedLoggedAndEndsIt) {
    FakeAgent fake;
    SERVE_ON(fake, 4044);
    struct Case {
        std::function<void(TestResult&)> body;
        const char* record;
        // Each expected log text stops just before the line number, so it does not depend on where
        // in test_thread.cpp the handler stands.
        std::string log;
        const char* reason;
    } cases[] = {
        {[](TestResult& r) {
             r.setState(TestRunning);
             throw SocketException("Connection refused", 10061, 1);
         },
         "<h4>Socket exception recorded</h4>",
         "Socket exception (error) Connection refused (Error 10061)\n(TestThread::Run() test_thread.cpp at line ",
         "Connection refused"},
        {[](TestResult&) { throw std::runtime_error("disk <full>"); }, "<h4>Runtime exception recorded</h4>",
         "std::runtime_error: disk <full>\n(TestThread::Run() test_thread.cpp at line ", "disk &lt;full&gt;"},
        {[](TestResult&) { throw 42; }, "<h4>Unidentified runtime exception recorded</h4>",
         "Unknown exception.  (TestThread::Run() test_thread.cpp at line ", "unexpected error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // The log keeps growing over the cases, so the search below starts at this offset and
        // cannot match what an earlier case wrote.
        const size_t logBefore = agentLog().text().size();
        auto result = runTest("127.0.0.9", c.body, std::make_shared<Probe>());
        EXPECT_NE(result->getOutputText().find(c.record), std::string::npos) << result->getOutputText();
        EXPECT_NE(agentLog().text().find(c.log, logBefore), std::string::npos) << agentLog().text().substr(logBefore);
        // No body sets TestDone here, and the first even leaves the state at TestRunning, so it is
        // the thread base that ends the test after an exception.
        EXPECT_EQ(result->getState(), TestDone);
        // The user's text has the reason escaped, while the log keeps it raw: the angle brackets
        // around "full" differ between the two. A thrown int carries no text, so the user gets a
        // general phrase.
        EXPECT_NE(result->getFinalResults().find(c.reason), std::string::npos) << result->getFinalResults();
    }
}

}  // namespace
