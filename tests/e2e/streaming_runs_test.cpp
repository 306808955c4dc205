// The streaming test between two real agents, started through the run
// command: the local agent receives what the remote agent's stream server
// sends. Its figures are held against the remote server's own count and the
// rate asked for; a cancel on the local results page must stop the remote
// sender. The remote agent is found on the candidate ports only, so every
// test here runs in a private network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/agent_client.h"
#include "support/page_probe.h"
#include "shared/private_network.h"
#include "shared/wait_until.h"
#include "support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kCandidateBase = 4044;
const std::string kVoip = "streaming?StreamTypeOption=voip&reportInterval=1&refreshInterval=1&remoteComputer=127.0.0.1";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Datagrams that reach a UDP port in the given time.
int datagramsArriving(int port, int ms) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    int count = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        pollfd p{s, POLLIN, 0};
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
        if (poll(&p, 1, left + 1) != 1) continue;
        char datagram[4096];
        if (recv(s, datagram, sizeof datagram, 0) >= 0) ++count;
    }
    close(s);
    return count;
}

class StreamingRuns : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!enterPrivateNetwork(reason)) GTEST_SKIP() << reason;
        remote.useBase(kCandidateBase);
        prepareRemote();
        remoteAgent = remote.startAgent();
        agent = local.startAgent();
        ASSERT_TRUE(waitForAgent(remote.ports.control, 10000));
        ASSERT_TRUE(waitForAgent(local.ports.control, 10000));
        client = AgentClient(local.ports.control);
        remoteClient = AgentClient(remote.ports.control);
    }

    virtual void prepareRemote() {}

    // A whole VoIP stream run to its end: the local and the remote result agree.
    void expectCleanVoipStream(int id, int remoteId, int seconds) {
        const std::string xml = client.resultXml(id);
        EXPECT_EQ(xmlValue(xml, "done"), "1");
        // A loaded machine's scheduling of the sender may add up to a millisecond.
        EXPECT_TRUE(matchesPattern(xmlValue(xml, "finalResults"),
                                   "Jitter average is [01] milliseconds.&lt;br&gt;No lost packets.  "))
            << xmlValue(xml, "finalResults");
        EXPECT_LT(std::stod(xmlValue(xml, "jitter")), 1.5) << "milliseconds";
        EXPECT_EQ(xmlValue(xml, "lost"), "0");
        EXPECT_EQ(xmlValue(xml, "outOfOrder"), "0");
        EXPECT_EQ(xmlValue(xml, "droppedByNetwork"), "0");
        // The receiver's rate: the bytes that came over its time from the
        // first arrival to its end, so between the rate asked for (over the
        // whole time) and the same bytes over the span of their arrivals (one
        // interval less, where the sender started late); 2 % either way.
        const double packets = 50.0 * seconds;
        const double rate = std::stod(xmlValue(xml, "bytesPerSecond"));
        EXPECT_GE(rate, 8600 * 0.98);
        EXPECT_LE(rate, packets * 172 / ((packets - 1) * 0.02) * 1.02);

        // What the remote sender says it sent: the whole time at 50 packets a
        // second. It started after the receiver, so it may end a moment later.
        const std::string sent = std::to_string(50 * seconds);
        EXPECT_TRUE(remoteClient.waitUntilDone(remoteId, 10000));
        EXPECT_EQ(remoteClient.property(remoteId, "sent"), sent);
        EXPECT_EQ(
            remoteClient.property(remoteId, "finalResults"),
            "Sent " + sent + " packets of 172 bytes to 127.0.0.1 port " + std::to_string(local.ports.stream) + ".");

        const std::string text = finalResultsCell(client.resultPage(id));
        EXPECT_TRUE(matchesPattern(text,
                                   "Jitter average is [01] milliseconds.<br>No lost packets.  "
                                   "<br>Test ran entire time period you asked for."
                                   "<br>Local machine received UDP packets on port " +
                                       std::to_string(local.ports.stream) +
                                       ".<br>Remote server sent UDP packets on port [1-9]*[0-9]."))
            << text;
    }

    Sandbox local, remote;
    std::unique_ptr<RunningProcess> agent, remoteAgent;
    AgentClient client{0}, remoteClient{0};
};

TEST_F(StreamingRuns, AVoipStreamArrivesWholeWithItsFinalSentencesAndProperties) {
    const int id = client.runToEnd(kVoip + "&timeLimit=2");
    ASSERT_GT(id, 0);
    expectCleanVoipStream(id, 1, 2);

    // The properties the stream's end adds, in their order, after those of the command.
    std::vector<std::string> names;
    bool afterCommand = false;
    for (const auto& element : xmlElements(client.resultXml(id))) {
        if (afterCommand) names.push_back(element.first);
        afterCommand = afterCommand || element.first == "remotePort";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"start", "startTime", "timeLimit", "finalResults", "jitter", "lost",
                                               "outOfOrder", "droppedByNetwork", "bytesPerSecond", "portExplanation",
                                               "lostPercent", "finish", "finishTime"}));
    const std::string ports = client.property(id, "portExplanation");
    EXPECT_TRUE(matchesPattern(ports, "&lt;br&gt;Local machine received UDP packets on port " +
                                          std::to_string(local.ports.stream) +
                                          ".&lt;br&gt;Remote server sent UDP packets on port [1-9]*[0-9]."))
        << ports;
}

TEST_F(StreamingRuns, ASecondStreamRightAfterTheFirstUsesTheSamePortAndArrivesWhole) {
    const int first = client.runToEnd(kVoip + "&timeLimit=1");
    const int second = client.runToEnd(kVoip + "&timeLimit=1");
    ASSERT_GT(first, 0);
    ASSERT_EQ(second, first + 1);
    expectCleanVoipStream(first, 1, 1);
    expectCleanVoipStream(second, 2, 1);
}

TEST_F(StreamingRuns, TheUsersCancelStopsTheRemoteSender) {
    // Video, 250 packets a second, for half a minute.
    const int id = client.submitForm(
        "streaming?StreamTypeOption=video&timeLimit=30&reportInterval=1&refreshInterval=1&remoteComputer=127.0.0.1");
    ASSERT_GT(id, 0);
    const int remoteId = 1;
    // Cancelled once the page shows the stream's first second.
    std::string page;
    ASSERT_TRUE(waitUntil(
        [&] {
            page = client.resultPage(id);
            return contains(page, "<tr>\n<td>1</td>");
        },
        10000, 20))
        << page;
    ASSERT_TRUE(contains(page, "Test still running.")) << page;
    ASSERT_EQ(remoteClient.property(remoteId, "done"), "0") << "the remote sender is not sending";

    const auto cancelledAt = Clock::now();
    const std::string cancel = cancelLinkPath(page);
    ASSERT_FALSE(cancel.empty()) << page;
    EXPECT_EQ(client.get(cancel).status, 302);
    const std::string text = finalResultsCell(client.waitForFinalPage(id, 10000));
    EXPECT_TRUE(contains(text, "<br>This test was cancelled by the user.")) << text;
    // The local agent told the remote one, which stopped at once, not at its half minute.
    ASSERT_TRUE(remoteClient.waitUntilDone(remoteId, 10000)) << "the remote sender goes on";
    const double stoppedAfter = std::chrono::duration<double>(Clock::now() - cancelledAt).count();
    EXPECT_LT(stoppedAfter, 5.0);
    const long long sent = remoteClient.number(remoteId, "sent");
    EXPECT_GT(sent, 100);
    EXPECT_LT(sent, 250 * 10) << "more than ten seconds of the stream were sent";

    // Nothing more arrives at the port the stream was sent to.
    EXPECT_EQ(datagramsArriving(local.ports.stream, 300), 0);
    EXPECT_EQ(remoteClient.number(remoteId, "sent"), sent);
}

// The remote agent's wall clock can be stepped while it sends.
class StreamingRunsWithASteppedClock : public StreamingRuns {
protected:
    void prepareRemote() override {
        stepFile = remote.folder() + "wall_clock_step";
        setStep(0);
        const char* asan = getenv("ASAN_OPTIONS");
        // The stepping clock is preloaded ahead of a sanitizer's runtime, which must let it.
        remote.launchThrough({"env", "LD_PRELOAD=" VELMO_WALL_CLOCK_STEP, "WALL_CLOCK_STEP_FILE=" + stepFile,
                              std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
    }
    void setStep(long long micros) {
        std::ofstream(stepFile, std::ios::binary | std::ios::in | std::ios::out | std::ios::app).close();
        FILE* f = fopen(stepFile.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        fwrite(&micros, sizeof micros, 1, f);
        fclose(f);
    }
    std::string stepFile;
};

TEST_F(StreamingRunsWithASteppedClock, AStepOfTheSendersClockIsNoJitter) {
    std::ifstream maps("/proc/" + std::to_string(remoteAgent->pid()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(contains(mapped, VELMO_WALL_CLOCK_STEP)) << "the stepping clock is not in the remote agent";
    const int id = resultsIdOf(client.get("/" + kVoip + "&timeLimit=3&format=xml").body);
    ASSERT_GT(id, 0);
    // A second into the stream the sender's clock is set a second ahead.
    ASSERT_TRUE(waitUntil([&] { return contains(client.resultPage(id), "<tr>\n<td>1</td>"); }, 10000, 20))
        << "no row after a second";
    setStep(1000000);
    ASSERT_TRUE(client.waitUntilDone(id, 15000));
    expectCleanVoipStream(id, 1, 3);
    // No row saw the step: a 1000 ms sample would stand as the maximum.
    const std::string table = client.resultPage(id);
    for (size_t row = table.find("<tr>\n<td>"); row != std::string::npos; row = table.find("<tr>\n<td>", row + 1)) {
        // The cells after the number and the time: packets, lost, %lost, max gap, max jitter, average.
        size_t cell = row;
        for (int skip = 0; skip < 7; ++skip) cell = table.find("<td>", cell + 1);
        EXPECT_LE(atoi(table.c_str() + cell + 4), 5) << "max jitter, ms";
    }
}

}  // namespace
