// The bandwidth listener of a running agent, reached as any peer reaches it:
// plain TCP streams of the test's own, idle and hostile connections, and a
// shutdown while a stream is being received.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shared/wait_until.h"
#include "support/agent_client.h"
#include "support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sends exactly bytes, ends its side and waits until the agent has closed
// the connection; false when that did not happen in time.
bool sendStream(int port, long long bytes) {
    int s = connectLoopback(port);
    if (s < 0) return false;
    std::vector<char> chunk(65536, 'v');
    for (long long left = bytes; left > 0;) {
        ssize_t n = send(s, chunk.data(), static_cast<size_t>(left < 65536 ? left : 65536), MSG_NOSIGNAL);
        if (n <= 0) {
            close(s);
            return false;
        }
        left -= n;
    }
    shutdown(s, SHUT_WR);
    bool closed = false;
    readUntilClosed(s, 15000, &closed);
    close(s);
    return closed;
}

std::string resultXml(int controlPort, int id) {
    return httpGet(controlPort, "/results?id=" + std::to_string(id) + "&format=xml").body;
}

std::string property(const std::string& xml, const std::string& name) {
    size_t from = xml.find("<" + name + ">");
    if (from == std::string::npos) return "";
    from += name.size() + 2;
    return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

TEST(BandwidthListener, ReportsExactlyTheBytesAStreamCarried) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const long long bytes = 3000017;
    ASSERT_TRUE(sendStream(sandbox.ports.bandwidth, bytes)) << agent->out();
    // The first result of a fresh agent is test 1; its figures follow the close.
    ASSERT_TRUE(AgentClient(sandbox.ports.control).waitUntilDone(1, 15000));
    const std::string xml = resultXml(sandbox.ports.control, 1);
    EXPECT_EQ(property(xml, "done"), "1") << xml;
    EXPECT_EQ(property(xml, "bytesSent"), std::to_string(bytes));
    EXPECT_EQ(property(xml, "totalBytesSent"), std::to_string(bytes));
    EXPECT_EQ(property(xml, "finalResults").rfind("Bandwidth is ", 0), 0u) << xml;
    EXPECT_GT(atoll(property(xml, "bytesPerSecond").c_str()), 0);

    // Its ports are in the agent log, as the status page shows it.
    HttpReply status = httpGet(sandbox.ports.control, "/showstatus");
    EXPECT_TRUE(contains(status.body, "Windows chose port " + std::to_string(sandbox.ports.bandwidth) +
                                          " for TCP bandwidth test port."))
        << status.body;
    EXPECT_TRUE(contains(status.body, "Windows chose port " + std::to_string(sandbox.ports.reflector) +
                                          " for response time packet reflector port."));
}

TEST(BandwidthListener, IdleAndHostileConnectionsNeitherBlockItNorFillTheTestLog) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int port = sandbox.ports.bandwidth;
    // More idle connections than the listener keeps waiting, and some that
    // reset at once.
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(connectLoopback(port));
    for (int i = 0; i < 10; ++i) {
        int s = connectLoopback(port);
        linger reset{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(s);
    }
    // Far below the 5 s the listener waits for a connection's first bytes.
    const auto start = Clock::now();
    ASSERT_TRUE(sendStream(port, 1000000)) << agent->out();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // Connections that never sent a byte made no result.
    ASSERT_TRUE(AgentClient(sandbox.ports.control).waitUntilDone(1, 15000));
    const std::string xml = resultXml(sandbox.ports.control, 1);
    EXPECT_EQ(property(xml, "bytesSent"), "1000000") << xml;
    EXPECT_NE(resultXml(sandbox.ports.control, 2).find("<NoData>"), std::string::npos) << "a second result exists";

    // Shutdown does not wait for them.
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->waitForExit(12000));
    EXPECT_TRUE(contains(agent->out(), "All threads shut down gracefully.\n")) << agent->out();
    for (int s : idle) close(s);
}

TEST(BandwidthListener, ShutdownWhileAStreamArrivesEndsTheAgentInTime) {
    for (const char* how : {"SIGTERM", "q"}) {
        SCOPED_TRACE(how);
        Sandbox sandbox;
        auto agent = sandbox.startAgent();
        int s = connectLoopback(sandbox.ports.bandwidth);
        ASSERT_GE(s, 0);
        timeval bounded{2, 0};
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
        std::atomic<long long> sent{0};
        std::thread sender([s, &sent] {
            std::vector<char> chunk(65536, 's');
            for (;;) {
                ssize_t n = send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
        });
        if (!waitUntil([&sent] { return sent >= 10 * 1000 * 1000; }, 10000, 5)) {
            shutdown(s, SHUT_RDWR);  // ends the sender
            sender.join();
            close(s);
            FAIL() << "the agent does not take the stream";
        }
        const auto start = Clock::now();
        if (std::string(how) == "q") {
            agent->send("q");
        } else {
            agent->signal(SIGTERM);
        }
        ASSERT_TRUE(agent->waitForExit(12000));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(contains(agent->out(), "All threads shut down gracefully.\n")) << agent->out();
        sender.join();  // its sends fail once the agent is gone
        close(s);
    }
}

}  // namespace
