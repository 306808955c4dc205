// A run command whose test thread cannot be created ends the result it made,
// so its results page stops refreshing; so does a stream asked for by
// another agent whose sender cannot be created.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/core/performance_agent.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/results/test_thread.h"
#include "agent/tests/bandwidth_command.h"
#include "agent/tests/start_stream_server_command.h"
#include "agent/tests/stream_server.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"
#include "agent_in_folder.h"

namespace {

class ThreadlessBandwidthCommand : public BandwidthCommand {
protected:
    // The base class makes the real thread and only its stack size is changed, so the command runs
    // its normal path until the system refuses the thread. The size has to be set here, before the
    // command starts the thread.
    PerformanceTestThread* makeThread(std::shared_ptr<TestResult> result, const TestRunValues& values) const override {
        PerformanceTestThread* thread = BandwidthCommand::makeThread(std::move(result), values);
        thread->stackSize = SIZE_MAX / 2;  // no system can give this
        return thread;
    }
};

// With a test log for the results the commands make.
class RunCommand : public AgentInFolder {
protected:
    void SetUp() override {
        AgentInFolder::SetUp();
        // A limit of 10 is above the number of results a test here makes, so none is dropped
        // before it is looked up.
        TestLog::create(10);
    }
    void TearDown() override {
        // The log goes before the agent, in the reverse order of SetUp, and is skipped if a test
        // has already destroyed it.
        if (TestLog::instance()) TestLog::destroy();
        AgentInFolder::TearDown();
    }
};

TEST_F(RunCommand, ATestThatCannotStartEndsItsResultWithTheReason) {
    ThreadlessBandwidthCommand command;
    std::vector<int> ids;
    // The result must be ended whether or not the request asked for a refreshing results page.
    for (const char* refresh : {"on", "off"}) {
        HttpConnection connection(-1, sockaddr_in{});
        Parameters params(std::string("format=xml&remoteComputer=127.0.0.1&portNumber=4100&testSize=1"
                                      "&testSizeUnits=Bytes&timeLimit=1&reportInterval=1&refreshInterval=1"
                                      "&refresh=") +
                          refresh);
        Buffer out;
        // The failed creation reports on stderr; capturing it keeps the test's own output
        // readable, and the text is dropped.
        testing::internal::CaptureStderr();
        // The command still returns 0 and replies with the address of the results page, which is
        // where the user finds the reason.
        EXPECT_EQ(command.execute(connection, params, out), 0);
        testing::internal::GetCapturedStderr();
        const std::string reply = out.toString();
        size_t at = reply.find("/results?id=");
        ASSERT_NE(at, std::string::npos) << reply;
        // The 12 is the length of "/results?id=", so atoi starts at the first digit and stops at
        // the first character that is not one.
        ids.push_back(atoi(reply.c_str() + at + 12));
    }
    for (int id : ids) {
        std::shared_ptr<TestResult> result = TestLog::instance()->findTestResult(id);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getState(), TestDone);
        EXPECT_EQ(result->getFinalResults(),
                  "<p>The test could not be started: the agent could not create a thread for it.</p>");
    }
}

class ThreadlessStartStreamServerCommand : public StartStreamServerCommand {
protected:
    // The base may return no server, hence the check before the stack size is set; null is passed
    // on for the command to handle.
    StreamServer* makeServer(const HttpConnection& request, const Parameters& params) const override {
        StreamServer* server = StartStreamServerCommand::makeServer(request, params);
        if (server) server->stackSize = SIZE_MAX / 2;  // no system can give this
        return server;
    }
};

TEST_F(RunCommand, AStreamWhoseSenderCannotStartEndsItsResultWithTheReason) {
    ThreadlessStartStreamServerCommand command;
    // Ids are consecutive, so the result made here to read the counter tells the id of the next
    // one, which the command will make. The reply cannot supply it, as it carries no id.
    const int streamId = TestLog::instance()->newTestResult()->getId() + 1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // The loopback address stands for the agent that asks for the stream.
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    HttpConnection connection(-1, peer);
    Parameters params("port=5000&packetSize=172&flowRate=8600&reportInterval=1&timeLimit=1");
    Buffer out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(command.execute(connection, params, out), 0);
    testing::internal::GetCapturedStderr();
    // The asking agent gets a bare 0 when no stream could be started.
    EXPECT_EQ(out.toString(), "0\r\n");
    // The result was made before the thread failed: it is over, with the reason.
    std::shared_ptr<TestResult> result = TestLog::instance()->findTestResult(streamId);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getState(), TestDone);
    EXPECT_EQ(result->getFinalResults(), "The stream could not be sent: the agent could not create a thread for it.");
}

}  // namespace
