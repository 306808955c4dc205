// The child-process thread in this process: a reader or watch that fails
// ends the test at once, with a sentence in its final results.
#include "agent/plugins/action_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "agent/plugins/environment.h"
#include "agent/plugins/output_reader.h"
#include "agent/results/test_result.h"
#include "netlib/debug_log.h"
#include "ntservice/application.h"
#include "shared/wait_until.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Kept at file scope because the check installed in OutputReader is a plain function and cannot
// carry the case's choice itself.
bool failingStream = false;

void failOnStream(bool errorStream) {
    if (errorStream == failingStream) throw std::runtime_error("injected");
}

}  // namespace

TEST(ActionThread, AReaderThatFailsEndsTheTestWithASentence) {
    CApplication app;
    ASSERT_TRUE(app.Init());  // the agent runs: no shutdown
    struct Case {
        bool errorStream;
        const char* logLine;
    } cases[] = {{false, "Unexpected exception in ActionThread::StdOutThread\n"},
                 {true, "Unexpected exception in ActionThread::StdErrThread\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        failingStream = c.errorStream;
        // Set before Start() and cleared after Join(), so the hook never changes while this thread
        // runs.
        OutputReader::chunkCheck = failOnStream;
        auto result = std::make_shared<TestResult>();
        result->testType = TestTypePlugin;
        result->setType("fixture");
        Environment environment;
        environment.set("PATH", "/usr/bin:/bin");
        // Left alone, the command would run until the time limit, 60 s.
        const std::vector<std::string> command = {"/bin/sh", "-c", "echo out; echo err >&2; exec sleep 60"};
        auto* thread = new ActionThread(command, "sh", "/", environment, result, 60);
        // The thread object must outlive its run, since the test joins and deletes it.
        thread->deleteSelf = false;

        enableLogging(true);
        CaptureStdout();
        ASSERT_TRUE(thread->Start());
        waitUntil([&] { return result->getState() == TestDone; }, 20000, 20);
        // TestDone in the result does not prove that the thread has ended, so the join has to come
        // before the delete. It also comes before the captured output is read, so that the log
        // line is in it.
        thread->Join();
        delete thread;
        const std::string printed = GetCapturedStdout();
        enableLogging(false);
        OutputReader::chunkCheck = nullptr;

        EXPECT_EQ(result->getState(), TestDone);
        // The result must not look like a run that reached its time limit.
        EXPECT_FALSE(result->getRanEntireTime());
        EXPECT_EQ(result->getFinalResults(), "<p>The test ended on an unexpected error.</p>");
        EXPECT_NE(printed.find(c.logLine), std::string::npos) << printed;
    }
}
