// Only the pure helpers: the log file itself is shared by every test process.
#include "netlib/debug_log.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netlib/agent_log.h"
#include "netlib/timestamp.h"

TEST(DebugLog, HttpTimeText) {
    struct Case {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {2147483648LL, "Tue, 19 Jan 2038 03:14:08 GMT"},
    };
    for (const Case& c : cases) EXPECT_EQ(httpTimeText(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(currentGmtText().size(), std::string("Thu, 01 Jan 1970 00:00:00 GMT").size());
}

TEST(AgentLog, PiecesAndNumbersMakeOneText) {
    AgentLog log;
    EXPECT_EQ(log.text(), "");
    log.write("Stop thread forcibly: ", 42, "\n");
    log.write(std::string("a"), ' ', -1, "\n");
    log.append("raw");
    EXPECT_EQ(log.text(), "Stop thread forcibly: 42\na -1\nraw");
}

TEST(AgentLog, ConcurrentWritersLeaveWholeLines) {
    AgentLog log;
    const int writers = 8, lines = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&log, w] {
            for (int i = 0; i < lines; ++i) log.write("writer ", w, " line ", i, " end\n");
        });
    }
    std::string snapshot;
    for (int i = 0; i < 50; ++i) snapshot = log.text();  // readers meanwhile
    for (auto& t : threads) t.join();

    std::istringstream in(log.text());
    std::vector<int> next(writers, 0);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        int w = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d", &w, &i), 2) << line;
        ASSERT_TRUE(w >= 0 && w < writers) << line;
        ASSERT_EQ(line, "writer " + std::to_string(w) + " line " + std::to_string(i) + " end");
        EXPECT_EQ(i, next[w]++) << line;  // each writer's lines in its own order
        ++count;
    }
    EXPECT_EQ(count, writers * lines);
}
