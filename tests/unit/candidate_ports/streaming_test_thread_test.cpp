// The streaming test thread against a peer of the test's own on the first
// candidate port: one that answers with crafted streams (gaps, reordering,
// duplicates, foreign datagrams), and one that serves the agent's own
// startStreamServer and cancel commands in-process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/performance_agent.h"
#include "agent/results/cancel_commands.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/tests/start_stream_server_command.h"
#include "agent/tests/streaming_test_thread.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/parameters.h"
#include "netlib/thread.h"
#include "ntservice/application.h"
#include "platform/sockets.h"
#include "private_state_root.h"
#include "shared/private_network.h"
#include "shared/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kStatus = "2.1\r\nVelmo agent status\r\n5001\r\n5002\r\n5003\r\n0\r\n";
const char* const kNoServer = "<p><b>The remote computer failed to start a stream server.</b></p>";
const int kVoipSize = 172;
const int kVoipRate = 8600;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A UDP port that nobody holds right now.
int freeUdpPort() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

std::string queryValue(const std::string& page, const std::string& name) {
    size_t at = page.find(name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 1;
    return page.substr(at, page.find('&', at) - at);
}

// An agent of the test's own on candidate port 4044: answers status itself and
// every other page through the handler (page without "/", the asking address).
class FakePeer {
public:
    using Handler = std::function<std::string(const std::string& page, const sockaddr_in& from)>;

    ~FakePeer() {
        stopping = true;
        if (server.joinable()) server.join();
        if (listener >= 0) close(listener);
    }
    bool listen(Handler pageHandler) {
        handler = std::move(pageHandler);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(4044);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
            return false;
        }
        server = std::thread([this] { serve(); });
        return true;
    }
    // The pages asked for that begin with prefix, and what each was answered.
    std::vector<std::string> pages(const std::string& prefix, std::vector<std::string>* answers = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> found;
        for (size_t i = 0; i < heads.size(); ++i) {
            if (heads[i].rfind("GET /" + prefix, 0) != 0) continue;
            found.push_back(heads[i].substr(5, heads[i].find(' ', 5) - 5));
            if (answers) answers->push_back(replies[i]);
        }
        return found;
    }

private:
    void serve() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            int s = accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
            if (s < 0) continue;
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096) {
                pollfd q{s, POLLIN, 0};
                char chunk[512];
                ssize_t n = poll(&q, 1, 2000) == 1 ? recv(s, chunk, sizeof chunk, 0) : 0;
                if (n <= 0) break;
                head.append(chunk, static_cast<size_t>(n));
            }
            const std::string page = head.size() > 5 ? head.substr(5, head.find(' ', 5) - 5) : "";
            const std::string reply = page == "status" ? kStatus : handler(page, from);
            {
                std::lock_guard<std::mutex> lock(mutex);
                heads.push_back(head);
                replies.push_back(reply);
            }
            send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(s);
        }
    }

    int listener = -1;
    Handler handler;
    std::thread server;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::string> heads;
    std::vector<std::string> replies;
};

// The agent's own agent-to-agent commands, served in-process for the fake.
std::string serveAgentCommand(const std::string& page, const sockaddr_in& from) {
    static StartStreamServerCommand start;
    static CancelCommand cancel;
    const size_t question = page.find('?');
    const std::string name = page.substr(0, question);
    HttpConnection request(INVALID_SOCKET, from);
    Parameters params(question == std::string::npos ? "" : page.substr(question + 1));
    Buffer out;
    if (name == "startStreamServer") start.execute(request, params, out);
    if (name == "cancel") cancel.execute(request, params, out);
    return out.toString();
}

// Sends datagrams from a loopback address of its own choosing.
class CraftedSender {
public:
    explicit CraftedSender(const char* address) {
        s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ~CraftedSender() { close(s); }
    // A stream packet: the kind and mode words as given, stamped now.
    void send(int toPort, uint32_t sequence, int size, uint32_t kind = 2, uint32_t mode = 102) {
        std::vector<uint8_t> packet(static_cast<size_t>(size), 'x');
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const uint32_t words[7] = {kind, 0, sequence, mode, static_cast<uint32_t>(now.tv_sec),
                                   static_cast<uint32_t>(now.tv_nsec / 1000), 10};
        for (int i = 0; i < 7 && 4 * i + 4 <= size; ++i) {
            uint32_t wire = htonl(words[i]);
            memcpy(packet.data() + 4 * i, &wire, 4);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int port = 0;

private:
    int s = -1;
};

class StreamingTest : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        ASSERT_TRUE(app.Init());
        ASSERT_EQ(wsaStartup(), 0);
        TestLog::create(100);
    }
    void TearDown() override { TestLog::destroy(); }

    // Runs a streaming test and waits (bounded) until it and every stream it
    // caused have ended.
    std::shared_ptr<TestResult> runStream(const std::string& host, int dscp, int timeLimit, int packetSize,
                                          int flowRate, std::function<void(TestResult&)> whileRunning = nullptr) {
        auto result = TestLog::instance()->newTestResult();
        const int threadsBefore = Thread::numRunning();
        auto* thread = new StreamingTestThread(result, host, 4044, dscp, 1, timeLimit, packetSize, flowRate);
        EXPECT_TRUE(thread->Start());
        if (whileRunning) whileRunning(*result);
        EXPECT_TRUE(waitUntil([&] { return Thread::numRunning() <= threadsBefore; }, 30000, 10))
            << "the test or its stream did not end";
        EXPECT_EQ(Thread::numRunning(), threadsBefore);
        return result;
    }

    PrivateStateRoot stateRoot;
    CApplication app;
    PerformanceAgent agent;
};

int servedId(FakePeer& peer) {
    std::vector<std::string> answers;
    peer.pages("startStreamServer", &answers);
    return answers.size() == 1 ? atoi(answers[0].c_str()) : 0;
}

// In a network namespace of its own the candidate port is free.
#define SERVE_ON(peer, handler) ASSERT_TRUE((peer).listen(handler)) << "candidate port 4044 is taken"

std::string property(const TestResult& result, const std::string& name) {
    const std::string xml = result.toXml();
    size_t from = xml.find("<" + name + ">");
    if (from == std::string::npos) return "<absent>";
    from += name.size() + 2;
    return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

// A peer that accepts a stream request and, on a thread of its own, sends
// what send sends to the port asked for.
FakePeer::Handler sendingStream(std::thread& sending, std::function<void(int port)> send) {
    return [&sending, send](const std::string& page, const sockaddr_in&) -> std::string {
        if (page.rfind("startStreamServer?", 0) != 0) return "FAILED\r\n";
        const int port = std::stoi(queryValue(page, "port"));
        sending = std::thread([port, send] { send(port); });
        return "7\r\nOK\r\n";
    };
}

TEST_F(StreamingTest, CraftedStreamsAreCountedAsTheyArriveAndStrangersAreIgnored) {
    // Another test holds the configured port: the stream comes to another one.
    CraftedSender holder("127.0.0.1");
    agent.streamDestinationUdpPort = holder.port;
    std::thread sending;
    std::atomic<int> senderPort{0};
    FakePeer peer;
    SERVE_ON(peer, sendingStream(sending, [&senderPort](int port) {
        CraftedSender stream("127.0.0.11"), stranger("127.0.0.12"), sameHostOtherPort("127.0.0.11");
        senderPort = stream.port;
        // A gap of 2; 16 before 15; 18 twice; a gap of 2 and, while it is
        // open, one of 3; a gap of 4 still open at the end.
        const uint32_t order[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  12, 13, 14, 16, 15,
                                  17, 18, 18, 19, 22, 26, 27, 28, 29, 30, 35};
        stranger.send(port, 1000, kVoipSize);  // another computer, before the stream
        for (uint32_t seq : order) {
            stream.send(port, seq, kVoipSize);
            if (seq == 5) {
                stranger.send(port, 1001, kVoipSize);
                sameHostOtherPort.send(port, 2000, kVoipSize);  // another sender there
                stream.send(port, 3000, kVoipSize, 3);          // not a stream packet
                stream.send(port, 3001, kVoipSize, 2, 101);
                stream.send(port, 3002, kVoipSize + 1);         // not the size agreed
                stream.send(port, 3003, 3000);
            }
            sleepMs(5);  // paced as a stream comes, not in one burst
        }
    }));
    auto result = runStream("127.0.0.11", -1, 2, kVoipSize, kVoipRate);
    if (sending.joinable()) sending.join();

    const std::vector<std::string> asked = peer.pages("startStreamServer");
    ASSERT_EQ(asked.size(), 1u);
    const int port = result->getLocalStreamPort();
    EXPECT_NE(port, holder.port);
    EXPECT_EQ(asked[0], "startStreamServer?port=" + std::to_string(port) +
                            "&packetSize=172&flowRate=8600&reportInterval=1&timeLimit=2");
    EXPECT_TRUE(peer.pages("cancel").empty()) << "a test that ran its time cancels nothing";

    EXPECT_EQ(result->getState(), TestDone);
    const StreamingCounts counts = result->getStreamingCounts();
    EXPECT_EQ(counts.packets, 26);
    EXPECT_EQ(counts.missing, 12);
    EXPECT_EQ(counts.late, 1);
    EXPECT_EQ(counts.duplicates, 1);
    // 12 of the 36 sent (0 to 35).
    EXPECT_EQ(result->getFinalResults(),
              "Jitter average is 0 milliseconds.<br>There were 12 packets missing from the stream, amounting to  33.3 "
              "percent of the total. 11 of the packets were dropped by the network.<br>1 packets arrived more than "
              "once.<br>Test ran entire time period you asked for.");
    result->lock();
    const std::string gapTable = result->longResults;
    result->unlock();
    EXPECT_EQ(gapTable,
              "<table border=\"1\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\" >\n"
              "<tr><td>4 (1 times)</td><td>3 (1 times)</td><td>2 (2 times)</td><td>1 (1 times)</td></tr>\n</table>");
    EXPECT_EQ(property(*result, "lost"), "12");
    EXPECT_EQ(property(*result, "outOfOrder"), "1");
    EXPECT_EQ(property(*result, "droppedByNetwork"), "11");
    EXPECT_EQ(property(*result, "duplicates"), "1");
    EXPECT_EQ(result->getPortExplanation(), "<br>Local machine received UDP packets on port " + std::to_string(port) +
                                                ".<br>Remote server sent UDP packets on port " +
                                                std::to_string(senderPort) + ".");
}

TEST_F(StreamingTest, TheTailOfAnEarlierStreamIsNotTakenForTheStream) {
    std::thread sending;
    std::atomic<int> streamPort{0};
    FakePeer peer;
    SERVE_ON(peer, sendingStream(sending, [&streamPort](int port) {
        // The same host's earlier stream of five seconds, its last packets
        // still on their way (a queue on the link), come first.
        CraftedSender earlier("127.0.0.11"), stream("127.0.0.11");
        streamPort = stream.port;
        for (uint32_t seq = 240; seq < 250; ++seq) earlier.send(port, seq, kVoipSize);
        for (uint32_t seq = 0; seq < 20; ++seq) {
            stream.send(port, seq, kVoipSize);
            sleepMs(5);  // paced as a stream comes, not in one burst
        }
    }));
    auto result = runStream("127.0.0.11", -1, 1, kVoipSize, kVoipRate);
    if (sending.joinable()) sending.join();
    const StreamingCounts counts = result->getStreamingCounts();
    EXPECT_EQ(counts.packets, 20);
    EXPECT_EQ(counts.missing, 0);
    EXPECT_EQ(result->getRemoteStreamPort(), streamPort.load());
}

// A whole stream's sentences. On a loaded machine (sanitizer builds, tests in
// parallel) the sender's own scheduling may add a millisecond of jitter;
// nothing more.
bool isCleanStreamText(const std::string& finalResults) {
    const std::string rest = " milliseconds.<br>No lost packets.  <br>Test ran entire time period you asked for.";
    return finalResults == "Jitter average is 0" + rest || finalResults == "Jitter average is 1" + rest;
}

TEST_F(StreamingTest, AVoipStreamFromARealServerArrivesWhole) {
    FakePeer peer;
    SERVE_ON(peer, serveAgentCommand);
    auto result = runStream("127.0.0.1", 46, 2, kVoipSize, kVoipRate);

    const std::vector<std::string> asked = peer.pages("startStreamServer");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("&timeLimit=2&dscp=46"), std::string::npos) << asked[0];
    EXPECT_EQ(result->getState(), TestDone);
    EXPECT_TRUE(isCleanStreamText(result->getFinalResults())) << result->getFinalResults();
    EXPECT_EQ(property(*result, "lost"), "0");
    EXPECT_EQ(property(*result, "outOfOrder"), "0");
    EXPECT_EQ(property(*result, "droppedByNetwork"), "0");
    EXPECT_LT(std::stod(property(*result, "jitter")), 1.5);

    // What the sender says it sent is what arrived: 2 s of 50 packets a second.
    auto server = TestLog::instance()->findTestResult(servedId(peer));
    ASSERT_NE(server, nullptr);
    const int sent = std::stoi(property(*server, "sent"));
    EXPECT_GE(sent, 98);
    EXPECT_LE(sent, 100);
    // The receiver listens its 2 s from its own start: the last packets of a
    // sender that a busy machine started late come after that, unseen and
    // not lost. A few at most.
    const int arrived = result->getStreamingCounts().packets;
    EXPECT_LE(arrived, sent);
    EXPECT_GE(arrived, sent - 5);
    const double bytesPerSecond = std::stod(property(*result, "bytesPerSecond"));
    EXPECT_NEAR(bytesPerSecond, kVoipRate, kVoipRate * 0.03);
    // The first second's row; a packet due right at its edge may fall either side.
    ASSERT_TRUE(result->getReportRow(0).has_value());
    const int firstRow = std::stoi(result->getReportRow(0)->cells[0]);
    EXPECT_GE(firstRow, 48);
    EXPECT_LE(firstRow, 52);
}

TEST_F(StreamingTest, TheUsersCancelStopsTheRemoteStream) {
    FakePeer peer;
    SERVE_ON(peer, serveAgentCommand);
    const auto started = Clock::now();
    // A minute's stream, cancelled once a good part of a second of it has arrived.
    auto result = runStream("127.0.0.1", -1, 60, kVoipSize, kVoipRate, [](TestResult& r) {
        EXPECT_TRUE(waitUntil([&r] { return r.getStreamingCounts().packets >= 25; })) << "no stream arrived";
        r.cancel();
    });
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15)) << "the remote stream ran on";
    const std::vector<std::string> cancels = peer.pages("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    const int serverId = servedId(peer);
    EXPECT_EQ(cancels[0], "cancel?id=" + std::to_string(serverId));
    auto server = TestLog::instance()->findTestResult(serverId);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->getState(), TestDone);
    EXPECT_NE(server->getFinalResults().find("<br>This test was cancelled by the user."), std::string::npos);
    EXPECT_NE(result->getFinalResults().find("<br>This test was cancelled by the user."), std::string::npos)
        << result->getFinalResults();
    // Half a second or more of 50 packets a second (more on a loaded machine,
    // where the cancel takes longer to arrive), far from the minute's 3000;
    // all but what left while the cancel was on its way arrived.
    const int sent = std::stoi(property(*server, "sent"));
    const int received = result->getStreamingCounts().packets;
    EXPECT_GE(sent, 25);
    EXPECT_LE(sent, 1500);
    EXPECT_LE(received, sent);
    EXPECT_GE(received, sent - 5);
}

TEST_F(StreamingTest, ASecondTestRightAfterTheFirstUsesTheSamePort) {
    const int port = freeUdpPort();
    agent.streamDestinationUdpPort = port;
    FakePeer peer;
    SERVE_ON(peer, serveAgentCommand);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto result = runStream("127.0.0.1", -1, 1, kVoipSize, kVoipRate);
        EXPECT_EQ(result->getLocalStreamPort(), port);
        EXPECT_TRUE(isCleanStreamText(result->getFinalResults())) << result->getFinalResults();
        // All 50, but for the last few of a sender a busy machine started late.
        EXPECT_LE(result->getStreamingCounts().packets, 50);
        EXPECT_GE(result->getStreamingCounts().packets, 45);
    }
    EXPECT_EQ(peer.pages("startStreamServer").size(), 2u);
}

TEST_F(StreamingTest, ARefusedOrEmptyAnswerEndsTheTest) {
    for (const char* answer : {"0\r\n", ""}) {
        SCOPED_TRACE(answer);
        FakePeer peer;
        SERVE_ON(peer, ([answer](const std::string&, const sockaddr_in&) { return std::string(answer); }));
        const auto started = Clock::now();
        auto result = runStream("127.0.0.1", -1, 60, kVoipSize, kVoipRate);
        // Below a search's 7 s and a request's 10 s, far below the time limit.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << "it waited for a stream";
        EXPECT_EQ(result->getState(), TestDone);
        EXPECT_EQ(result->getExplanation(), kNoServer);
        EXPECT_EQ(result->getFinalResults(), kNoServer);
        EXPECT_TRUE(peer.pages("cancel").empty());
    }
}

}  // namespace
