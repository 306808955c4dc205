// TestLog: the bound, lookups, and results that outlive the log's hold.
#include "agent/results/test_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "agent/results/test_result.h"

namespace {

class TestLogTest : public ::testing::Test {
protected:
    // The log is one instance for the process, and a create while it exists changes nothing, so it
    // must go after each test for the next one to get its own limit.
    void TearDown() override { TestLog::destroy(); }
};

TEST_F(TestLogTest, KeepsTheNewestUpToItsLimit) {
    TestLog::create(3);
    TestLog* log = TestLog::instance();
    ASSERT_NE(log, nullptr);
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(log->newTestResult()->getId());
    // Ids are consecutive, so with a limit of 3 the five results leave ids[2] to ids[4] in the log
    // and drop the two oldest.
    EXPECT_EQ(ids[4], ids[0] + 4);
    EXPECT_EQ(log->getResultCount(), 3);
    EXPECT_EQ(log->findTestResult(ids[0]), nullptr);
    EXPECT_EQ(log->findTestResult(ids[1]), nullptr);
    for (int i = 2; i < 5; ++i) {
        auto found = log->findTestResult(ids[i]);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->getId(), ids[i]);
    }
    // Zero, a negative number and the id that would come next must give null rather than a
    // neighbouring result.
    for (int unknown : {0, -1, ids[4] + 1}) EXPECT_EQ(log->findTestResult(unknown), nullptr) << unknown;
}

TEST_F(TestLogTest, CreateOnceAndALimitBelowOneStillKeepsTheNewest) {
    TestLog::create(0);
    TestLog* log = TestLog::instance();
    // The second create keeps both the instance and its limit: two results later the count is
    // still 1, not 2.
    TestLog::create(50);
    EXPECT_EQ(TestLog::instance(), log);
    auto first = log->newTestResult();
    auto second = log->newTestResult();
    EXPECT_EQ(log->getResultCount(), 1);
    EXPECT_EQ(log->findTestResult(second->getId()), second);
    EXPECT_EQ(log->findTestResult(first->getId()), nullptr);
    TestLog::destroy();
    EXPECT_EQ(TestLog::instance(), nullptr);
    // A holder keeps its result past the log's end.
    first->appendOutput("still here");
    EXPECT_EQ(first->getOutputText(), "still here");
}

TEST_F(TestLogTest, ADroppedResultStaysUsableForTheThreadsThatHoldIt) {
    TestLog::create(2);
    TestLog* log = TestLog::instance();
    std::shared_ptr<TestResult> held = log->newTestResult();
    // The number is saved now because the test gives up its pointer below and can then ask for the
    // result only by id.
    const int id = held->getId();
    std::atomic<bool> go{false};
    // The thread captures its own shared pointer by value, which keeps the result alive after the
    // log drops it. The flag is captured by reference, so the thread must be joined before this
    // function returns.
    std::thread writer([result = held, &go] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            result->addReportRow(0, {"x"});
            result->setProperty("n", i);
        }
        result->setState(TestDone);
    });
    // From here the log and the writer are the holders, and the log's hold ends as soon as two
    // newer results arrive.
    held.reset();
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t) {
        others.emplace_back([log, id, &go] {
            go = true;
            for (int i = 0; i < 200; ++i) {
                // The pointer returned by the lookup holds the result while its table is rendered,
                // even if another thread pushes it out of the log meanwhile and the writer is
                // still adding rows.
                if (auto found = log->findTestResult(id)) found->getReportTableHtml();
                log->newTestResult();
            }
        });
    }
    for (auto& t : others) t.join();
    writer.join();
    // Four threads made 800 results against a limit of 2, so the first one is long gone.
    EXPECT_EQ(log->findTestResult(id), nullptr);
    EXPECT_EQ(log->getResultCount(), 2);
}

TEST_F(TestLogTest, TwoThreadsFindTheSameResult) {
    TestLog::create(10);
    const int id = TestLog::instance()->newTestResult()->getId();
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (TestLog::instance()->findTestResult(id)) ++found;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Two threads with 500 lookups each must all succeed, since nothing is added that could push
    // the result out.
    EXPECT_EQ(found, 1000);
}

}  // namespace
