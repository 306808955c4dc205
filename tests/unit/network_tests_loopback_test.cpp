// The bandwidth and response-time tests in process, against the agent's own
// listener and reflector and against peers of the test's own, on free
// loopback ports. Every figure the sender reports is held against what the
// receiving side counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "agent/core/performance_agent.h"
#include "agent/results/remote_agent.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/tests/bandwidth_test_thread.h"
#include "agent/tests/listener_thread.h"
#include "agent/tests/response_test_thread.h"
#include "agent/tests/test_modes.h"
#include "agent/tests/udp_reflector.h"
#include "fake_agent.h"
#include "loopback_peers.h"
#include "netlib/agent_log.h"
#include "ntservice/application.h"
#include "platform/sockets.h"
#include "private_state_root.h"
#include "shared/descriptor_exhaustion.h"
#include "shared/wait_until.h"

namespace {

using loopback::Clock;
const char* const kHost = "127.0.0.1";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The value of an XML property ("" when absent); the first one when set twice.
std::string property(const TestResult& result, const std::string& name) {
    const std::string xml = result.toXml();
    const std::string open = "<" + name + ">";
    size_t from = xml.find(open);
    if (from == std::string::npos) return "";
    from += open.size();
    return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

long long number(const TestResult& result, const std::string& name) { return atoll(property(result, name).c_str()); }

int rowCount(const TestResult& result) {
    int count = 0;
    while (result.getReportRow(count)) ++count;
    return count;
}

// The remote agent as its status reply describes it, on a control port of
// the test's own: a test asks the agent it knows for its status first.
void knowRemoteAgent(int bandwidthPort, int reflectorPort) {
    static FakeAgent controlPort;
    static const bool listening = controlPort.listen(0, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(listening);
    controlPort.answer("2.1\r\nVelmo agent status\r\n" + std::to_string(bandwidthPort) + "\r\n0\r\n" +
                       std::to_string(reflectorPort) + "\r\n0\r\n");
    in_addr address{};
    inet_pton(AF_INET, kHost, &address);
    RemoteAgent::remember(std::make_shared<RemoteAgent>(kHost, address, controlPort.port(),
                                                        std::initializer_list<int>{bandwidthPort, 0, reflectorPort}));
}

// Runs a test thread to its end; false when it did not end in time.
bool runToEnd(Thread* thread, int timeoutMs) {
    std::unique_ptr<Thread> owned(thread);
    thread->deleteSelf = false;
    EXPECT_TRUE(thread->Start());
    if (!waitUntil([thread] { return !thread->isRunning(); }, timeoutMs, 5)) return false;
    thread->Join();
    return true;
}

class NetworkTests : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Init());
        ASSERT_EQ(wsaStartup(), 0);
        TestLog::create(100);
    }
    void TearDown() override { TestLog::destroy(); }

    std::shared_ptr<TestResult> newResult() { return TestLog::instance()->newTestResult(); }

    // The result the listener made for a stream, any other than the sender's,
    // once done: the listener closes before it writes its figures.
    std::shared_ptr<TestResult> receivedStream(int senderId) {
        std::shared_ptr<TestResult> received;
        waitUntil(
            [&] {
                for (int id = 1; id < senderId + 10; ++id) {
                    auto found = TestLog::instance()->findTestResult(id);
                    if (found && id != senderId && found->getState() == TestDone) received = found;
                }
                return received != nullptr;
            },
            10000, 10);
        return received;
    }

    PrivateStateRoot stateRoot;
    CApplication app;
    PerformanceAgent agent;
};

// The agent's own listener, stopped and gone at the end.
class RunningListener {
public:
    RunningListener() : thread(new ListenerThread(TcpStreamMode, 0, false, "ListenerThread")) {
        thread->deleteSelf = false;
        thread->Start();
    }
    ~RunningListener() {
        thread->requestStop();
        thread->Join();
    }
    int port() const { return thread->port; }

private:
    std::unique_ptr<ListenerThread> thread;
};

TEST_F(NetworkTests, AByteLimitedStreamArrivesWholeAtTheListener) {
    RunningListener listener;
    knowRemoteAgent(listener.port(), 0);
    auto sent = newResult();
    ASSERT_TRUE(runToEnd(new BandwidthTestThread(sent, kHost, 4044, -1, 1, 10, 1000000), 10000));

    // The byte limit applies before each 8192-byte send and never shortens one.
    EXPECT_EQ(sent->getState(), TestDone);
    EXPECT_EQ(number(*sent, "bytesSent"), 1007616);
    EXPECT_EQ(number(*sent, "totalBytesSent"), 1007616);
    EXPECT_EQ(sent->getFinalResults().rfind("Bandwidth is ", 0), 0u) << sent->getFinalResults();
    EXPECT_EQ(number(*sent, "remoteBandwidthPort"), listener.port());
    EXPECT_GT(number(*sent, "localBandwidthPort"), 0);
    EXPECT_EQ(sent->getPortExplanation(), "<br>Sent TCP packets from port " + property(*sent, "localBandwidthPort") +
                                              " to remote port " + std::to_string(listener.port()) + ".</p>");

    auto received = receivedStream(sent->getId());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->getState(), TestDone);
    EXPECT_EQ(number(*received, "bytesSent"), 1007616);
    EXPECT_EQ(received->getFinalResults().rfind("Bandwidth is ", 0), 0u);
    EXPECT_EQ(rowCount(*received), 0) << "the listener's engine writes no interval rows";
}

TEST_F(NetworkTests, TheListenerClosesAtTheStreamsEndBeforeItsBookkeeping) {
    RunningListener listener;
    const int streamId = newResult()->getId() + 1;  // the listener's result comes next
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback::address(listener.port());
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string bytes(10000, 'x');
    ASSERT_EQ(send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::shared_ptr<TestResult> received;
    ASSERT_TRUE(waitUntil([&] { return (received = TestLog::instance()->findTestResult(streamId)) != nullptr; }));
    {
        // While its figures cannot be written, the sender sees the close.
        std::lock_guard<TestResult> figuresHeld(*received);
        shutdown(client, SHUT_WR);
        pollfd closing{client, POLLIN, 0};
        char scrap[16];
        EXPECT_TRUE(poll(&closing, 1, 10000) == 1 && recv(client, scrap, sizeof scrap, 0) == 0);
        EXPECT_NE(received->getState(), TestDone);
    }
    close(client);
    EXPECT_TRUE(waitUntil([&] { return received->getState() == TestDone; }));
    EXPECT_EQ(number(*received, "bytesSent"), 10000);
}

TEST_F(NetworkTests, AFullSpeedStreamReportsWhatTheListenerCounted) {
    RunningListener listener;
    knowRemoteAgent(listener.port(), 0);
    auto sent = newResult();
    // One second at full speed, unless 2 GByte go faster.
    ASSERT_TRUE(runToEnd(new BandwidthTestThread(sent, kHost, 4044, -1, 1, 1, INT_MAX), 10000));
    auto received = receivedStream(sent->getId());
    ASSERT_TRUE(received);
    const long long bytes = number(*sent, "bytesSent");
    EXPECT_EQ(bytes, number(*received, "bytesSent"));
    const bool ranWholeSecond = sent->getFinalResults().find("<br>Test ran entire time period") != std::string::npos;
    EXPECT_TRUE(ranWholeSecond || bytes >= INT_MAX) << sent->getFinalResults();
    // Both ends measure the same stream: the sender until the listener closed.
    const double sentRate = number(*sent, "bytesPerSecond");
    const double receivedRate = number(*received, "bytesPerSecond");
    EXPECT_NEAR(sentRate / receivedRate, 1.0, 0.05) << sentRate << " " << receivedRate;
    EXPECT_NEAR(bytes / atof(property(*sent, "time").c_str()), sentRate, sentRate * 0.01);
}

TEST_F(NetworkTests, ATimeLimitedStreamMatchesAPacedReceiver) {
    // The receiver takes 20 MByte a second: the sender is held to that pace.
    loopback::CountingSink sink(20 * 1000 * 1000);
    knowRemoteAgent(sink.port, 0);
    auto sent = newResult();
    const auto start = Clock::now();
    ASSERT_TRUE(runToEnd(new BandwidthTestThread(sent, kHost, 4044, -1, 1, 2, INT_MAX), 10000));
    ASSERT_TRUE(sink.waitForEnd(10000));
    EXPECT_LT(secondsSince(start), 4.5);

    EXPECT_EQ(number(*sent, "bytesSent"), sink.bytes.load());
    const double sinkRate = static_cast<double>(sink.bytes) / sink.seconds;
    EXPECT_NEAR(number(*sent, "bytesPerSecond") / sinkRate, 1.0, 0.05) << sinkRate;
    EXPECT_NEAR(sinkRate, 20e6, 2e6);
    EXPECT_NE(sent->getFinalResults().find("<br>Test ran entire time period you asked for."), std::string::npos);
    EXPECT_NEAR(atof(property(*sent, "time").c_str()), 2.0, 0.5);
    // One row a second, the first at one second.
    ASSERT_GE(rowCount(*sent), 1);
    EXPECT_EQ(sent->getReportRow(0)->cells[0], " 1.0");
}

TEST_F(NetworkTests, FromAReceiverThatTakesNothingMoreOnlyWhatItAcknowledgedCounts) {
    loopback::CountingSink sink(0, 1000000);
    knowRemoteAgent(sink.port, 0);
    auto sent = newResult();
    ASSERT_TRUE(runToEnd(new BandwidthTestThread(sent, kHost, 4044, -1, 1, 2, INT_MAX), 20000));
    const std::string text = sent->getFinalResults();
    EXPECT_EQ(text.rfind("Bandwidth is ", 0), 0u) << text;
    EXPECT_NE(text.find("<br>The remote agent did not confirm the end of the stream: the figures count only the "
                        "bytes it acknowledged."),
              std::string::npos)
        << text;
    // What it read, and at most what its receive buffer holds beyond: not
    // the megabytes still waiting in the sender's buffer.
    EXPECT_GE(number(*sent, "bytesSent"), sink.bytes.load());
    EXPECT_LE(number(*sent, "bytesSent"), sink.bytes.load() + 256 * 1024);
}

TEST_F(NetworkTests, ACancelledStreamEndsAtOnceWithWhatWasCounted) {
    loopback::CountingSink sink(10 * 1000 * 1000);
    knowRemoteAgent(sink.port, 0);
    auto sent = newResult();
    auto* test = new BandwidthTestThread(sent, kHost, 4044, -1, 1, 60, INT_MAX);
    Clock::time_point cancelledAt;
    std::thread canceller([sent, &sink, &cancelledAt] {
        // Cancelled once the stream flows.
        waitUntil([&sink] { return sink.bytes > 0; });
        cancelledAt = Clock::now();
        sent->cancel();
    });
    const bool ended = runToEnd(test, 30000);
    canceller.join();
    ASSERT_TRUE(ended);
    // Below the 3 s that a send blocked by the slow receiver may wait.
    EXPECT_LT(secondsSince(cancelledAt), 2.5) << "the cancel waited for a blocked send";
    ASSERT_TRUE(sink.waitForEnd(10000));
    EXPECT_EQ(sent->getState(), TestDone);
    EXPECT_NE(sent->getFinalResults().find("<br>This test was cancelled by the user."), std::string::npos);
    EXPECT_EQ(number(*sent, "bytesSent"), sink.bytes.load());
    EXPECT_GT(sink.bytes.load(), 0);
}

TEST_F(NetworkTests, AStreamToAPortWhereNothingListensSaysSo) {
    const int port = loopback::unusedPort(SOCK_STREAM);
    knowRemoteAgent(port, 0);
    auto sent = newResult();
    ASSERT_TRUE(runToEnd(new BandwidthTestThread(sent, kHost, 4044, -1, 1, 5, 1000000), 10000));
    EXPECT_EQ(sent->getState(), TestDone);
    EXPECT_EQ(sent->getFinalResults(),
              "Bandwidth is unknown.  Try a larger file size.<br>The remote agent refused the connection to its "
              "bandwidth port " + std::to_string(port) + ".");
    EXPECT_EQ(number(*sent, "bytesSent"), 0);
}

TEST_F(NetworkTests, OutOfDescriptorsTheListenerBacksOffAndLogsOnce) {
    RunningListener listener;
    const int streamId = newResult()->getId() + 1;  // the listener's result comes next
    // A stream that connects while the process may open nothing more.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback::address(listener.port());
    const std::string line = "The bandwidth listener cannot accept for lack of descriptors or memory";
    long long cpuMs = 0;
    {
        DescriptorExhaustion exhausted;
        ASSERT_TRUE(exhausted.ok());
        ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        EXPECT_TRUE(waitUntil([&] { return agentLog().text().find(line) != std::string::npos; })) << agentLog().text();
        // A window of CPU time while the accept keeps failing: it may only take a share of it.
        const long long before = processCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        cpuMs = processCpuMs() - before;
    }
    EXPECT_LT(cpuMs, 300) << "the accept loop spins";
    const std::string log = agentLog().text();
    EXPECT_EQ(log.find(line), log.rfind(line));

    // Received once descriptors are there again.
    const std::string bytes(10000, 'x');
    ASSERT_EQ(send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    shutdown(client, SHUT_WR);
    std::shared_ptr<TestResult> received;
    EXPECT_TRUE(waitUntil([&] {
        received = TestLog::instance()->findTestResult(streamId);
        return received && received->getState() == TestDone;
    }));
    ASSERT_TRUE(received);
    EXPECT_EQ(number(*received, "bytesSent"), 10000);
    close(client);
}

TEST_F(NetworkTests, ProbesToTheReflectorAllComeBackStamped) {
    UdpReflector reflector(0);
    ASSERT_TRUE(reflector.start());
    knowRemoteAgent(0, reflector.getPort());
    auto sent = newResult();
    const auto start = Clock::now();
    ASSERT_TRUE(runToEnd(new ResponseTestThread(sent, kHost, 4044, -1, 1, 10, 100, 20, 10), 10000));
    // With every reply in, there is nothing left to wait for: below the 3 s
    // that late replies are waited for.
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_EQ(sent->getState(), TestDone);
    EXPECT_EQ(number(*sent, "sent"), 20);
    EXPECT_EQ(number(*sent, "received"), 20);
    EXPECT_EQ(rowCount(*sent), 20);
    EXPECT_NE(sent->getFinalResults().find("Lost 0.0 percent of the packets."), std::string::npos);
    EXPECT_LT(atof(property(*sent, "latency").c_str()), 5.0);
    EXPECT_EQ(number(*sent, "remoteReflectorPort"), reflector.getPort());
    EXPECT_EQ(sent->getPortExplanation(), "<br>Sent UDP packets from port " + property(*sent, "localResponsePort") +
                                              " to remote reflector on port " + std::to_string(reflector.getPort()));
}

TEST_F(NetworkTests, LossAndTravelTimeMatchWhatTheReflectorDid) {
    // Answers held 30 ms, every fourth probe dropped; probes every 10 ms,
    // so the last answers come after the sender's last pause.
    loopback::CountingReflector reflector(30, 4);
    knowRemoteAgent(0, reflector.port);
    auto sent = newResult();
    ASSERT_TRUE(runToEnd(new ResponseTestThread(sent, kHost, 4044, -1, 1, 10, 200, 20, 10), 10000));
    EXPECT_EQ(number(*sent, "sent"), reflector.received.load());
    EXPECT_EQ(number(*sent, "received"), reflector.answered.load());
    EXPECT_EQ(reflector.received.load(), 20);
    EXPECT_EQ(reflector.answered.load(), 15);
    EXPECT_NE(sent->getFinalResults().find("Lost 25.0 percent of the packets."), std::string::npos)
        << sent->getFinalResults();
    // 30 ms there and back with no delay in the reflector: 15 ms each way
    // (half what it held where a busy machine kept it past its time).
    const double latency = atof(property(*sent, "latency").c_str());
    EXPECT_GE(latency, 15.0);
    EXPECT_LT(latency, reflector.meanHoldMs() / 2 + 3.0) << "the reflector held each answer " << reflector.meanHoldMs() << " ms";
}

TEST_F(NetworkTests, WithoutAReflectorEveryProbeIsLost) {
    knowRemoteAgent(0, loopback::unusedPort(SOCK_DGRAM));
    auto sent = newResult();
    ASSERT_TRUE(runToEnd(new ResponseTestThread(sent, kHost, 4044, -1, 1, 5, 100, 5, 20), 10000));
    EXPECT_EQ(sent->getState(), TestDone);
    EXPECT_EQ(number(*sent, "sent"), 5);
    EXPECT_EQ(number(*sent, "received"), 0);
    // No reply, no time to tell: no latency of 0 stands beside the loss.
    EXPECT_EQ(sent->getFinalResults(), "No replies arrived.  Lost 100.0 percent of the packets.");
    EXPECT_EQ(sent->toXml().find("<latency>"), std::string::npos);
}

TEST_F(NetworkTests, AProbeTooShortForItsHeaderIsRefused) {
    knowRemoteAgent(0, loopback::unusedPort(SOCK_DGRAM));
    auto sent = newResult();
    ASSERT_TRUE(runToEnd(new ResponseTestThread(sent, kHost, 4044, -1, 1, 5, 51, 5, 20), 10000));
    EXPECT_EQ(sent->getState(), TestDone);
    EXPECT_EQ(sent->getFinalResults(), "The test was not run: a probe needs at least 52 bytes.");
}

}  // namespace
