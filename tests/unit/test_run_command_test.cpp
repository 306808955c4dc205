// A run command whose test thread cannot be created ends the result it made,
// so its results page stops refreshing.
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
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "agent/web/parameters.h"

namespace {

class ThreadlessBandwidthCommand : public BandwidthCommand {
protected:
    PerformanceTestThread* makeThread(std::shared_ptr<TestResult> result, const TestRunValues& values) const override {
        PerformanceTestThread* thread = BandwidthCommand::makeThread(std::move(result), values);
        thread->stackSize = SIZE_MAX / 2;  // no system can give this
        return thread;
    }
};

TEST(RunCommand, ATestThatCannotStartEndsItsResultWithTheReason) {
    char pattern[] = "/tmp/velmo_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
        PerformanceAgent agent(folder.c_str());
        HttpServer server(0, folder + "/");
        TestLog::create(10);
        ThreadlessBandwidthCommand command;
        std::vector<int> ids;
        for (const char* refresh : {"on", "off"}) {
            HttpConnection connection(-1, sockaddr_in{});
            Parameters params(std::string("format=xml&remoteComputer=127.0.0.1&portNumber=4100&testSize=1"
                                          "&testSizeUnits=Bytes&timeLimit=1&reportInterval=1&refreshInterval=1"
                                          "&refresh=") +
                              refresh);
            Buffer out;
            testing::internal::CaptureStderr();
            EXPECT_EQ(command.execute(connection, params, out), 0);
            testing::internal::GetCapturedStderr();
            const std::string reply = out.toString();
            size_t at = reply.find("/results?id=");
            ASSERT_NE(at, std::string::npos) << reply;
            ids.push_back(atoi(reply.c_str() + at + 12));
        }
        for (int id : ids) {
            std::shared_ptr<TestResult> result = TestLog::instance()->findTestResult(id);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->getState(), TestDone);
            EXPECT_EQ(result->getFinalResults(),
                      "<p>The test could not be started: the agent could not create a thread for it.</p>");
        }
        TestLog::destroy();
    }
    rmdir(folder.c_str());
}

}  // namespace
