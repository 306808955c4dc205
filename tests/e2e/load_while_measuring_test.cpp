// A VoIP stream and a response-time test between two real agents while a
// crowd holds the measuring agent's web server: 250 connections that send
// nothing and 250 that send a request head a byte at a time, from other
// loopback addresses, a client fetching both tests' results pages as fast as
// they come, and a watcher asking for the status over and over. The tests
// lose nothing and end complete, and every status request is answered. How
// far the crowd moves the figures is the load benchmark's question, not a
// test's. The remote agent is found on the candidate ports only, so the test
// runs in a private network namespace of its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <iostream>
#include <string>

#include "shared/private_network.h"
#include "shared/quantile.h"
#include "shared/wait_until.h"
#include "support/agent_client.h"
#include "support/page_probe.h"
#include "support/sandbox.h"
#include "support/web_load.h"

namespace {

const int kCandidateBase = 4044;
const int kStreamSeconds = 3;
const int kProbes = 300;
// The agent serves half its descriptors' worth of connections at once; the
// crowd must not be all it can hold.
const rlim_t kDescriptorsNeeded = 2048;

int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

TEST(LoadWhileMeasuring, AStreamAndAResponseTestLoseNothingWhileACrowdHoldsTheWebServer) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // The crowd's sockets here; the agents take the same limit.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < kDescriptorsNeeded) {
        GTEST_SKIP() << "a descriptor limit of " << files.rlim_max
                     << " lets the agent serve too few connections at once";
    }

    Sandbox local, remote;
    remote.useBase(kCandidateBase);
    const auto remoteAgent = remote.startAgent();
    const auto agent = local.startAgent();
    const AgentClient client(local.ports.control), remoteClient(remote.ports.control);
    ASSERT_TRUE(client.waitUntilUp(10000) && remoteClient.waitUntilUp(10000));

    const int threadsBefore = threadsOf(agent->pid());
    WebLoadPlan plan;
    plan.port = local.ports.control;
    WebLoad load(plan);
    const int crowd = plan.idleConnections + plan.slowConnections;
    // Held once the agent serves it, a worker each (the few kept waiting serve some).
    ASSERT_TRUE(waitUntil([&] { return threadsOf(agent->pid()) - threadsBefore >= crowd - 8; }, 30000))
        << "the agent serves " << threadsOf(agent->pid()) - threadsBefore << " more connections";

    // Started as a program starts them: the XML results address at once.
    auto start = [&](const std::string& commandAndQuery) {
        const std::string toRemote = "&reportInterval=1&refreshInterval=1&remoteComputer=127.0.0.1&format=xml";
        return resultsIdOf(client.get("/" + commandAndQuery + toRemote).body);
    };
    const int stream = start("streaming?StreamTypeOption=voip&timeLimit=" + std::to_string(kStreamSeconds));
    const int response =
        start("response?testSize=100&pause=10&repeatCount=" + std::to_string(kProbes) + "&timeLimit=20");
    ASSERT_GT(stream, 0);
    ASSERT_GT(response, 0);
    load.poll({"/results?id=" + std::to_string(stream), "/results?id=" + std::to_string(response)});
    ASSERT_TRUE(client.waitUntilDone(stream, 30000));
    ASSERT_TRUE(client.waitUntilDone(response, 30000));
    const WebLoadCounts during = load.counts();
    load.stop();

    std::cout << "crowd: " << during.opened << " connections made (" << during.openFailures << " refused at once), "
              << during.heldMost << " held at most; ended by " << endingsText(during.endings) << "; " << during.polls
              << " results pages fetched; " << during.statusMs.size() << " status requests, answered within "
              << quantile(during.statusMs, 0.5) << " ms (median), " << quantile(during.statusMs, 1.0) << " ms (most)"
              << std::endl;
    EXPECT_EQ(during.heldMost, crowd);
    EXPECT_EQ(during.statusFailures, 0) << "status requests without their answer within 5 s";
    EXPECT_GE(during.statusMs.size(), 10u);
    EXPECT_GE(during.polls, 10);
    EXPECT_EQ(during.pollFailures, 0) << "results pages fetched without a 200 reply";

    // The stream: whole, in order, at its rate, and the sender sent all of it.
    const std::string xml = client.resultXml(stream);
    EXPECT_EQ(xmlValue(xml, "lost"), "0");
    EXPECT_EQ(xmlValue(xml, "outOfOrder"), "0");
    EXPECT_EQ(xmlValue(xml, "droppedByNetwork"), "0");
    EXPECT_NEAR(std::stod(xmlValue(xml, "bytesPerSecond")), 8600, 8600 * 0.02);
    EXPECT_EQ(remoteClient.property(1, "sent"), std::to_string(50 * kStreamSeconds));
    const std::string streamText = finalResultsCell(client.resultPage(stream));
    EXPECT_TRUE(matchesPattern(streamText,
                               "Jitter average is [0-9]* milliseconds.<br>No lost packets.  "
                               "<br>Test ran entire time period you asked for.*"))
        << streamText;

    // The response test: every probe came back.
    EXPECT_EQ(client.property(response, "sent"), std::to_string(kProbes));
    EXPECT_EQ(client.property(response, "received"), std::to_string(kProbes));
    const std::string responseText = finalResultsCell(client.resultPage(response));
    EXPECT_TRUE(matchesPattern(responseText,
                               "Network response time, or latency, is *[0-9].[0-9] milliseconds.  "
                               "Lost 0.0 percent of the packets.*"))
        << responseText;
}

}  // namespace
