// The program's command line: option words, help text, the silent dispatcher
// path, and console mode driven through standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "shared/ended_process.h"
#include "shared/wait_until.h"
#include "support/sandbox.h"

namespace {

const char* const kHelpUsage =
    "  velmoagent.exe -install   to install the service\n"
    "  velmoagent.exe -remove    to remove the service\n"
    "  velmoagent.exe -start     to start the service\n"
    "  velmoagent.exe -stop      to stop the service\n"
    "  velmoagent.exe -console   to run as a console app for debugging\n"
    "  velmoagent.exe -?         this help\n";

TEST(CommandLine, HelpWordsInAnyCaseAndEitherPrefix) {
    Sandbox sandbox;
    for (const char* word : {"-?", "/?", "-HELP", "/help", "-h", "/H"}) {
        RunResult r = sandbox.run({word, "-install"});
        SCOPED_TRACE(word);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        // A heading line naming the service, an empty line, then the usage lines alone.
        EXPECT_EQ(r.out.find("Velmo"), 0u);
        size_t usage = r.out.find("\n\n");
        ASSERT_NE(usage, std::string::npos);
        EXPECT_EQ(r.out.substr(usage + 2), kHelpUsage);
    }
}

TEST(CommandLine, UnknownWordsTakeTheSilentDispatcherPath) {
    Sandbox sandbox;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"install"}, {"-installx"}, {"-x"}, {"--help"}}) {
        RunResult r = sandbox.run(args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // Nothing but the file's own first line: logging is off outside console mode.
    EXPECT_EQ(sandbox.readFile("htdocs/log.txt"), "Log file: " + sandbox.htdocs() + "log.txt\n");
    EXPECT_FALSE(sandbox.fileExists("state/services"));
}

TEST(ConsoleMode, KeysOtherThanLowerCaseQAreUnknownAndQEnds) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    ASSERT_TRUE(agent->waitForOutput("Press 'q' (lower case) to close application\n\n", 10000)) << agent->out();
    // One answer per key; the agent's own debug lines may come in between.
    agent->send("x");
    ASSERT_TRUE(agent->waitForOutput("\n\nUnknown key pressed\n", 10000)) << agent->out();
    const size_t first = agent->out().find("\n\nUnknown key pressed\n");
    agent->send("Q");
    ASSERT_TRUE(waitUntil([&] { return agent->out().find("\n\nUnknown key pressed\n", first + 1) != std::string::npos; },
                          10000, 10))
        << agent->out();
    EXPECT_TRUE(agent->isAlive());
    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(15000));
    EXPECT_EQ(agent->exitCode(), 0);
    const std::string out = agent->out();
    // The agent thread starts first and its settings lines may come before or between the two console lines.
    const size_t consoleLine = out.find("Application requested to run as a console app\n");
    EXPECT_NE(consoleLine, std::string::npos) << out;
    EXPECT_LT(consoleLine, out.find("Press 'q' (lower case) to close application\n")) << out;
    EXPECT_NE(out.find("All threads shut down gracefully.\n"), std::string::npos) << out;
    // The log file was emptied when logging was switched on, so it has no "Log file:" line.
    // The agent thread starts before that and may write its first lines first,
    // so what is sure to be there is a line written at the end.
    std::string log = sandbox.readFile("htdocs/log.txt");
    EXPECT_EQ(log.find("Log file:"), std::string::npos);
    EXPECT_NE(log.find("Application is requested to shutdown.\n"), std::string::npos) << log;
}

TEST(ConsoleMode, WithoutStandardInputItRunsUntilTerminated) {
    Sandbox sandbox;
    sandbox.usePrivatePorts();
    auto agent = sandbox.start({"-console"}, false);
    ASSERT_TRUE(agent->waitForOutput("Press 'q'", 10000)) << agent->out() << agent->err();
    usleep(700 * 1000);  // a window in which it must not end by itself
    ASSERT_TRUE(agent->isAlive()) << agent->out();
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->waitForExit(15000));
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_NE(agent->out().find("All threads shut down gracefully.\n"), std::string::npos);
}

TEST(ConsoleMode, EndOfInputDoesNotStopTheAgent) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    ASSERT_TRUE(agent->waitForOutput("Press 'q'", 10000));
    agent->closeInput();
    usleep(500 * 1000);  // a window in which it must not end by itself
    EXPECT_TRUE(agent->isAlive());
    agent->signal(SIGINT);
    ASSERT_TRUE(agent->waitForExit(15000));
    EXPECT_EQ(agent->exitCode(), 0);
}

TEST(Settings, RegistryValuesUpTo255CharactersAreReadWhole) {
    for (size_t length : {255u, 256u}) {
        Sandbox sandbox;
        sandbox.setSetting("name", std::string(length, 'n'));
        sandbox.setSetting("hint", "x");
        auto agent = sandbox.startAgent();
        ASSERT_TRUE(agent->waitForOutput("Press 'q'", 10000));
        agent->send("q");
        ASSERT_TRUE(agent->waitForExit(15000));
        const std::string out = agent->out();
        SCOPED_TRACE(length);
        EXPECT_EQ(out.find("Parameter name not found, will use default value\n") != std::string::npos, length == 256)
            << out;
        // Values that exist are read without a message; missing ones keep their default.
        EXPECT_EQ(out.find("Parameter hint not found"), std::string::npos);
        EXPECT_NE(out.find("Parameter password not found, will use default value\n"), std::string::npos);
    }
}

TEST(Settings, FilesOfSavesCutOffByAKillAreClearedAtStart) {
    Sandbox sandbox;
    const pid_t gone = endedProcessId();
    ASSERT_GT(gone, 0);
    // As a kill -9 in the middle of a save leaves them: beside the setting, its type, a start page.
    const std::string stale = ".tmp-" + std::to_string(gone) + "-3-";
    sandbox.setSetting("testLogSize", "50");
    const std::string settings = sandbox.settingsFolder().substr(sandbox.folder().size()) + "/";
    const std::string planted[] = {settings + stale + "testLogSize", settings + ".types/" + stale + "testLogSize",
                                   "htdocs/" + stale + "velmo.htm"};
    for (const std::string& file : planted) sandbox.writeFile(file, "5");

    auto agent = sandbox.startAgent();
    ASSERT_TRUE(agent->waitForOutput("Press 'q'", 10000)) << agent->out();
    for (const std::string& file : planted) EXPECT_FALSE(sandbox.fileExists(file)) << file;
    EXPECT_EQ(agent->out().find(".tmp-"), std::string::npos) << agent->out();
    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(15000));
}

}  // namespace
