// No request value can take the place of a mark that a page owns. Every
// placeholder name of every built-in page, of the start pages written at
// start-up and of the sample plug-in's pages is sent, with and without its
// dollar sign, to every command that fills a page; the value never arrives
// unescaped, and only a form's own fields show it at all (escaped, where the
// user typed it).
#include <ctype.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/performance_agent.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "ntservice/agent_assembly.h"
#include "private_state_root.h"
#include "running_server.h"

namespace {

// Markup that would break out of an attribute or start an element; the
// token alone shows whether the value reached the page in any form.
const char* const kToken = "velmoprobe";
const char* const kProbe = "%22%3E%3Cvelmoprobe%20onmouseover%3Dvelmoprobe()%3E";
const char* const kRawProbe = "\"><velmoprobe onmouseover=velmoprobe()>";

// The placeholder names of the pages in a folder, without their "$".
void addPlaceholderNames(const std::string& folder, std::set<std::string>& names) {
    auto nameStart = [](char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto nameChar = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const bool page = name.size() > 4 && (name.compare(name.size() - 4, 4, ".htm") == 0 ||
                                               name.find(".htm.original") != std::string::npos);
        if (!page) continue;
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        for (size_t at = content.find('$'); at != std::string::npos; at = content.find('$', at + 1)) {
            size_t end = at + 1;
            if (end >= content.size() || !nameStart(content[end])) continue;
            while (end < content.size() && nameChar(content[end])) ++end;
            names.insert(content.substr(at + 1, end - at - 1));
        }
    }
    closedir(dir);
}

struct PageCommand {
    std::string path;                       // with the query that makes it fill its page
    std::set<std::string> ownFields;        // form fields that come back (escaped) as typed
};

TEST(PageMarks, NoRequestValueFillsAPlaceholderThatThePageOwns) {
    PrivateStateRoot stateRoot;
    RunningServer server(testLimits(5000, 256, 256), registerAgentCommands, VELMO_SOURCE_DIR "/htdocs/plugins");
    PerformanceAgent agent(server.folder.c_str());
    agent.initialize();
    TestLog::create(10);
    auto done = TestLog::instance()->newTestResult();
    done->setUrl("http://127.0.0.1/bandwidth?remoteComputer=peer");
    done->setState(TestDone);
    auto running = TestLog::instance()->newTestResult();
    running->setState(TestRunning);
    const std::string doneId = std::to_string(done->getId());
    const std::string runningId = std::to_string(running->getId());

    // Every command that fills a page, with what makes it fill one.
    const std::vector<PageCommand> commands{
        {"/settings?", {}},
        {"/runsettingscommand?userName=&", {"userName", "hint"}},
        {"/showstatus?", {}},
        {"/results?format=html&id=" + doneId + "&", {}},
        {"/results?format=html&id=" + runningId + "&", {}},
        {"/results?format=html&id=999999&", {}},
        {"/results?format=xml&id=999999&", {}},
        {"/debug?id=" + doneId + "&", {}},
        {"/cancelCommand?id=999999&", {}},
        {"/index.htm?", {}},
        {"/firstpage?", {}},
        {"/collectTestParams?testType=Voice&", {}},
        {"/bandwidthpage?", {}},
        {"/responsepage?", {}},
        {"/streamingpage?", {}},
        {"/bandwidth?remoteComputer=&", {"refreshInterval", "reportInterval", "testSize", "timeLimit"}},
        {"/response?remoteComputer=&", {"pause", "refreshInterval", "repeatCount", "testSize", "timeLimit"}},
        {"/streaming?remoteComputer=&", {"flowRate", "packetSize", "refreshInterval", "reportInterval", "timeLimit"}},
        {"/sample?", {}},
        {"/run_sample?host=&", {"count"}},
    };
    std::set<std::string> names{"messages"};
    addPlaceholderNames(VELMO_SOURCE_DIR "/htdocs", names);
    addPlaceholderNames(VELMO_SOURCE_DIR "/htdocs/plugins/sample", names);
    ASSERT_GT(names.size(), 50u);

    for (const PageCommand& command : commands) {
        const std::string reply = server.exchange("GET " + command.path + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(reply.rfind("HTTP/1.0 200 Ok\r\n", 0) == 0 || reply.rfind("HTTP/1.0 302 Ok\r\n", 0) == 0)
            << command.path << " fills no page:\n" << reply;
    }

    struct Probe {
        const PageCommand* command;
        std::string name;
        bool dollar;
    };
    std::vector<Probe> probes;
    for (const PageCommand& command : commands) {
        for (const std::string& name : names) {
            for (bool dollar : {false, true}) probes.push_back({&command, name, dollar});
        }
    }
    // Asked many at once: the no-data page waits a while for each unknown test.
    std::vector<std::string> failures(probes.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 48; ++t) {
        clients.emplace_back([&] {
            for (size_t i; (i = next++) < probes.size();) {
                const Probe& p = probes[i];
                const std::string query = (p.dollar ? "%24" : "") + p.name + "=" + kProbe;
                const std::string reply = server.exchange("GET " + p.command->path + query + " HTTP/1.0\r\n\r\n");
                const bool ownField = !p.dollar && p.command->ownFields.count(p.name) > 0;
                std::string problem;
                if (reply.rfind("HTTP/", 0) != 0) problem = "no reply";
                else if (reply.find(kRawProbe) != std::string::npos) problem = "arrived unescaped";
                else if (!ownField && reply.find(kToken) != std::string::npos) problem = "filled a mark of the page";
                if (!problem.empty()) failures[i] = p.command->path + (p.dollar ? "$" : "") + p.name + ": " + problem;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    failures.erase(std::remove(failures.begin(), failures.end(), std::string()), failures.end());
    std::string listed;
    for (const std::string& failure : failures) listed += "\n  " + failure;
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << probes.size() << " probes:" << listed;
    TestLog::destroy();
}

}  // namespace
