#pragma once
// A fixture with the agent object and its web server over a temporary folder
// of the test's own, as the pages and commands under test expect them; the
// folder goes with the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "agent/core/performance_agent.h"
#include "agent/web/http_server.h"

class AgentInFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.empty()) << "no temporary folder";
        agent = std::make_unique<PerformanceAgent>(folder.c_str());
        server = std::make_unique<HttpServer>(0, folder + "/");
    }
    void TearDown() override {
        server.reset();
        agent.reset();
        if (!folder.empty()) rmdir(folder.c_str());
    }

    static std::string makeFolder() {
        char pattern[] = "/tmp/velmo_agent_XXXXXX";
        return mkdtemp(pattern) ? pattern : "";
    }

    const std::string folder = makeFolder();
    std::unique_ptr<PerformanceAgent> agent;
    std::unique_ptr<HttpServer> server;
};
