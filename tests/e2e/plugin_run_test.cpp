// Plug-in runs on a running agent: the child's output, arguments and
// environment, its time limit, cancel, refresh=off, a flood of output, the
// processes that leave the child's session, a command that cannot start,
// and the sample plug-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/proc_stat.h"
#include "shared/wait_until.h"
#include "support/agent_client.h"
#include "support/plugin_sandbox.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Uses the steady clock, so a change of the system time during a test can't bend the result. The
// cast drops the fraction: 2999.9 ms counts as 2999, so a check for at least 3000 needs three full
// seconds.
long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Processes of the group that are still alive (zombies are dead).
std::vector<int> liveMembers(int group) {
    // The members are found by reading the stat entry of each process under /proc. Processes come
    // and go during the walk; an entry whose fields don't parse is passed over and doesn't fail
    // the search.
    std::vector<int> members;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process folders have names made of digits alone. This skips entries such as "self" and
        // "meminfo", and it guarantees that the stoi below gets a number.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream fields(statFieldsAfterName((entry.path() / "stat").string()));
        char state;
        int parent, pgrp;
        // After the name, a stat line goes on with state, parent and process group: "S 1 4321" is
        // a sleeping member of group 4321. A zombie stays in the table until it is reaped, so
        // counting it would make an ended group look alive.
        if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') members.push_back(std::stoi(name));
    }
    return members;
}

// Polls instead of looking once, as a process may disappear a moment after the agent has reported
// the end of its run. The result is false if the process is still there when the wait is over.
bool ends(int pid) {
    return waitUntil([pid] { return !processAlive(pid); }, 10000, 20);
}

// Watches the group and not just its first process: the shell can be gone while the sleep it put
// in the background lives on. Callers check first that the group number is above 1.
bool groupEnds(int group) {
    return waitUntil([group] { return liveMembers(group).empty(); }, 10000, 20);
}

// Prints its group and sleeps, with a child of its own that sleeps too, far
// longer than any test waits.
const char* const kSleeper = "sleep 300 &\necho \"group $$ child $!\"\nsleep 300\n";

}  // namespace

TEST(PluginRun, CapturesStandardOutputAndErrorAndEndsTheTest) {
    PluginSandbox plugins;
    // The doubled backslash leaves \000 for the shell's printf, which writes a real NUL byte
    // between a and b. With stdoutHtml=no the agent has to treat the output as plain text, hence
    // the PRE and the entities expected below.
    plugins.addPlugin("both", "stdoutHtml=no\ncommandLine=sh \"$rootDir/both.sh\"\n",
                      {{"both.sh", "echo 'out <1> & more'\necho 'err line' >&2\nprintf 'a\\000b'\n"}});
    plugins.start();
    const int id = plugins.startRun("both", "timeLimit=10");
    ASSERT_GT(id, 0) << plugins.agent->out();
    const std::string page = plugins.waitForEnd(id);
    ASSERT_FALSE(page.empty());
    // Plain output is escaped; NUL bytes are dropped, not what follows them.
    EXPECT_EQ(between(page, "<<OUT>>", "<</OUT>>"), "<PRE>out &lt;1&gt; &amp; more\nab</PRE>");
    EXPECT_EQ(between(page, "<<ERR>>", "<</ERR>>"), "err line\n");
    EXPECT_EQ(between(page, "<<FINAL>>", "<</FINAL>>"), "both menu finished.");
    // The page shows the command after substitution: $rootDir has become the plug-in's folder and
    // the quotation marks around the argument are gone.
    EXPECT_EQ(between(page, "<<CMD>>", "<</CMD>>"), "sh " + plugins.sandbox.htdocs() + "plugins/both/both.sh");
}

TEST(PluginRun, ValuesFullOfShellCharactersArriveUnchangedAsSingleArguments) {
    PluginSandbox plugins;
    // printf repeats its format for each argument, so every pair of brackets in the output marks
    // exactly one argument. A value that was split, joined with its neighbour or dropped would
    // change the pairs. $missing is not a field and must arrive as written.
    plugins.addPlugin("args",
                      "field.1=a\nfield.2=b\nfield.3=c\ncommandLine=printf \"[%s]\\n\" $a \"$b\" --c=$c $missing\n");
    plugins.start();
    // Each value would be changed by a shell: split at blanks, run as a command, expanded to file
    // names or taken as a redirection. The empty one must still arrive as an argument, "[]".
    const std::string values[] = {
        "x; rm -rf / | cat", "$(id) `id` ${HOME}", "'single' \\", "*", "&& || > <", "<b>&amp;</b>", "",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        // Ends in a backslash because $b stands between quotation marks in the command line. If
        // values were filled in before the line is split, the backslash would escape the closing
        // mark and the arguments after it would run together.
        const std::string other = "tail\\";
        const int id = plugins.startRun(
            "args", "a=" + urlEncode(value) + "&b=" + urlEncode(other) + "&c=" + urlEncode(value) + "&refresh=off");
        ASSERT_GT(id, 0);
        const std::string page = plugins.waitForEnd(id);
        // For the value * the output is "[*]", "[tail\]", "[--c=*]" and "[$missing]", one a line.
        // The values can be compared unescaped because this plug-in leaves stdoutHtml unset, so
        // its output goes into the page as it is.
        EXPECT_EQ(between(page, "<<OUT>>", "<</OUT>>"),
                  "[" + value + "]\n[" + other + "]\n[--c=" + value + "]\n[$missing]\n");
        // The command line goes into the page escaped.
        EXPECT_FALSE(contains(between(page, "<<CMD>>", "<</CMD>>"), "<b>")) << page;
    }
}

TEST(PluginRun, AQuoteAPercentSignOrAControlCharacterForTheCommandLineBringsTheFormBack) {
    PluginSandbox plugins;
    // used goes into the command line; aside only into the environment.
    plugins.addPlugin("refusing", "field.1=used\nfield.2=aside\naside.environmentVariable=ASIDE\n"
                                  "commandLine=printf \"[%s]\" \"$used\"\n");
    plugins.start();
    const std::string refused[] = {"\"quoted\"", "50%", "%PATH%", "line1\nline2", "cr\r", "tab\there", "\x1b[2J"};
    // The number the next accepted run must get. Refused requests may not use one up, so the first
    // accepted run is 1 although a refusal came before it.
    int expectedId = 1;
    for (const std::string& value : refused) {
        // The trace shows the encoded value, so that a failure doesn't send raw control characters
        // to the terminal.
        SCOPED_TRACE(urlEncode(value));
        // Both fields carry the refused value, yet the message may name just the one that the
        // command line takes.
        HttpReply reply = plugins.get("/run_refusing?used=" + urlEncode(value) + "&aside=" + urlEncode(value));
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(contains(reply.body, "The value for the used field holds")) << reply.body;
        EXPECT_FALSE(contains(reply.body, "aside field")) << reply.body;
        // Nothing was made, nothing ran.
        EXPECT_TRUE(contains(plugins.get("/results?id=" + std::to_string(expectedId)).body, "Sorry, no data"));
        // The same value where the command line does not take it runs.
        const int id = plugins.startRun("refusing", "used=ok&aside=" + urlEncode(value) + "&refresh=off");
        // Compares first and then steps on, so the next round looks for the following number.
        ASSERT_EQ(id, expectedId++);
        EXPECT_EQ(between(plugins.waitForEnd(id), "<<OUT>>", "<</OUT>>"), "[ok]");
    }
    // The value decodes to a quotation mark, a percent sign and a line feed, all three refused.
    // The message names the first one alone.
    EXPECT_EQ(between(plugins.get("/run_refusing?used=%22%25%0A").body, "<<MSG>>", "<</MSG>>"),
              "<font size=\"4\" color=\"#FF0000\">The value for the used field holds a double quotation mark, which "
              "the command line refuses.\n</font>");
}

TEST(PluginRun, TheChildGetsTheSortedVelmoEnvironment) {
    PluginSandbox plugins;
    // With parentEnvVars=no the child must see nothing of the agent's own environment, which lets
    // the test compare the complete list of names. The command is env itself, as a shell in
    // between could add variables of its own.
    plugins.addPlugin("envdump",
                      "parentEnvVars=no\nfield.1=host\nhost.environmentVariable=FIELD_HOST\nhost.isDestination=yes\n"
                      "localRole=here\nremoteRole=there\nbookmarkTitle=Mark $host\nexplanation=To <b>$host</b>\n"
                      "commandLine=env\n");
    plugins.start();
    // Asks for a time limit of 99 and a refresh interval of 50, both above the 20 that the plug-in
    // allows, and for a report interval of 3, which is below it and has to stay.
    const int id = plugins.startRun("envdump", "host=localhost&timeLimit=99&refreshInterval=50&reportInterval=3");
    ASSERT_GT(id, 0);
    const std::string page = plugins.waitForEnd(id);
    std::istringstream lines(between(page, "<<OUT>>", "<</OUT>>"));
    std::vector<std::string> names;  // in the order of the child's environment
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, since a value may hold more of them:
        // VELMO_QUERY=host=localhost&... gives the name VELMO_QUERY and everything after it as the
        // value.
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        names.push_back(line.substr(0, equals));
        values[names.back()] = line.substr(equals + 1);
    }
    std::string order;
    // Built from the vector and not from the map, because the map sorts its keys and would hide a
    // wrong order. Each name is followed by a blank, the last one too.
    for (const std::string& name : names) order += name + " ";
    EXPECT_EQ(order,
              "FIELD_HOST VELMO_BIN VELMO_BOOKMARK_TITLE VELMO_COMMAND VELMO_DESTINATION VELMO_DIR VELMO_EXPLANATION "
              "VELMO_IS_STDERR_HTML VELMO_IS_STDOUT_HTML VELMO_LOCAL_COMPUTER VELMO_LOCAL_HOST_NAME VELMO_LOCAL_ROLE "
              "VELMO_MENU VELMO_MENU_HELP VELMO_OUTPUT_HTML VELMO_QUERY VELMO_REFRESH_INTERVAL VELMO_REMOTE_COMPUTER "
              "VELMO_REMOTE_ROLE VELMO_REPORT_INTERVAL VELMO_RESULTS_URL VELMO_RUN_AGAIN_URL VELMO_TEST_ID "
              "VELMO_TIME_LIMIT VELMO_TITLE VELMO_WHEN_STARTED ")
        << page;
    const std::string dir = plugins.sandbox.htdocs() + "plugins/envdump/";
    EXPECT_EQ(values["FIELD_HOST"], "localhost");
    EXPECT_EQ(values["VELMO_TEST_ID"], std::to_string(id));
    // The request's numbers are held to the plug-in's time limit.
    EXPECT_EQ(values["VELMO_TIME_LIMIT"], "20");
    EXPECT_EQ(values["VELMO_REFRESH_INTERVAL"], "20");
    EXPECT_EQ(values["VELMO_REPORT_INTERVAL"], "3");
    EXPECT_EQ(values["VELMO_DIR"], dir);
    EXPECT_EQ(values["VELMO_OUTPUT_HTML"], dir + "output.htm");
    EXPECT_EQ(values["VELMO_BIN"], plugins.sandbox.folder());
    EXPECT_EQ(values["VELMO_COMMAND"], "env");
    // The query is handed on as it was sent, still with 99 and 50, while the variables above hold
    // the reduced numbers.
    EXPECT_EQ(values["VELMO_QUERY"], "host=localhost&timeLimit=99&refreshInterval=50&reportInterval=3");
    EXPECT_EQ(values["VELMO_DESTINATION"], "localhost");
    EXPECT_EQ(values["VELMO_BOOKMARK_TITLE"], "Mark localhost");
    EXPECT_EQ(values["VELMO_EXPLANATION"], "To <b>localhost</b>");
    EXPECT_EQ(values["VELMO_LOCAL_ROLE"], "here");
    EXPECT_EQ(values["VELMO_MENU"], "envdump menu");
    EXPECT_EQ(values["VELMO_IS_STDOUT_HTML"], "true");
    EXPECT_TRUE(contains(values["VELMO_RESULTS_URL"], "/results?id=" + std::to_string(id) + "&format=html"));
}

TEST(PluginRun, TheTimeLimitEndsTheChildAndItsOwnChildren) {
    PluginSandbox plugins;
    plugins.addPlugin("sleeper", "commandLine=sh \"$rootDir/sleeper.sh\"\n", {{"sleeper.sh", kSleeper}});
    plugins.start();
    // Taken before the request, so the measured time includes the start of the child as well as
    // its second of running.
    const auto start = std::chrono::steady_clock::now();
    const int id = plugins.startRun("sleeper", "timeLimit=1");
    ASSERT_GT(id, 0);
    const std::string page = plugins.waitForEnd(id, 30000);
    ASSERT_FALSE(page.empty());
    // The limit of a second, and not the 5 s that reaping a child that did not end may take.
    EXPECT_LT(msSince(start), 5000) << "the run waited for more than its time limit";
    EXPECT_EQ(between(page, "<<FINAL>>", "<</FINAL>>"),
              "sleeper menu finished.<br>Test ran entire time period you asked for.");
    // What the child wrote before the end stays.
    const int group = atoi(between(page, "group ", " child").c_str());
    ASSERT_GT(group, 1) << page;
    EXPECT_TRUE(groupEnds(group));
}

TEST(PluginRun, CancelEndsTheTestAndTheWholeGroup) {
    PluginSandbox plugins;
    plugins.addPlugin("sleeper", "commandLine=sh \"$rootDir/sleeper.sh\"\n", {{"sleeper.sh", kSleeper}});
    plugins.start();
    // A limit far above the 4.5 s allowed below, so an end within that time can't be the time
    // limit's work.
    const int id = plugins.startRun("sleeper", "timeLimit=60");
    ASSERT_GT(id, 0);
    std::string running;
    // Waits until the script's line is on the page of the running test. A cancel before that would
    // leave the test without the group number it needs. The result isn't looked at here, as the
    // check of the group catches a wait in vain.
    waitUntil(
        [&] {
            running = plugins.get("/results?id=" + std::to_string(id)).body;
            return contains(running, "child ");
        },
        10000, 20);
    const int group = atoi(between(running, "group ", " child").c_str());
    ASSERT_GT(group, 1) << running;
    // Starts at the cancel, so the time spent waiting for the script's output doesn't count.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plugins.get("/cancelCommand?id=" + std::to_string(id)).status, 302);
    const std::string page = plugins.waitForEnd(id, 30000);
    // Below the 5 s that reaping a child that did not end may take.
    EXPECT_LT(msSince(start), 4500) << "the run did not end at the cancel";
    EXPECT_EQ(between(page, "<<FINAL>>", "<</FINAL>>"),
              "sleeper menu finished.<br>This test was cancelled by the user.");
    EXPECT_TRUE(groupEnds(group));
}

TEST(PluginRun, RefreshOffAnswersOnlyAfterTheEnd) {
    PluginSandbox plugins;
    // Long enough that the answer that does not wait comes well before the end, however busy the machine.
    plugins.addPlugin("slow", "commandLine=sh -c \"sleep 3; echo late\"\n");
    plugins.start();
    for (const char* refresh : {"off", "FALSE", "Off"}) {
        SCOPED_TRACE(refresh);
        const auto start = std::chrono::steady_clock::now();
        const int id = plugins.startRun("slow", std::string("refresh=") + refresh);
        ASSERT_GT(id, 0);
        // Measured right after the request returns. The child sleeps for three seconds, so an
        // answer that took at least that long must have waited for it.
        const bool waited = msSince(start) >= 3000;
        // "Off" is not one of the four words.
        EXPECT_EQ(waited, std::string(refresh) != "Off");
        const std::string xml = plugins.get("/results?id=" + std::to_string(id) + "&format=xml").body;
        // The page is fetched at once, while a run that was not waited for is still asleep. So
        // done must be 1 for "off" and "FALSE" and not for "Off".
        EXPECT_EQ(contains(xml, "<done>1</done>"), waited) << xml;
        // Lets the run end before the next one starts, so the rounds don't overlap.
        EXPECT_FALSE(plugins.waitForEnd(id).empty());
    }
}

TEST(PluginRun, AFloodOfOutputIsCutAtTheCapAndTheWriterMeetsABrokenPipe) {
    // Each writer ignores SIGPIPE, so it sees EPIPE and says so on standard error.
    PluginSandbox plugins;
    // The three writers test different paths: plain text is stored byte for byte, the byte octal
    // 351 (0xE9) grows into the eight characters of &eacute;, and NUL bytes are dropped. None of
    // them would stop by itself, so their end has to come from the closed pipe.
    plugins.addPlugin("flood", "stdoutHtml=no\nfield.1=kind\ncommandLine=sh \"$rootDir/flood.sh\" $kind\n",
                      {{"flood.sh",
                        "trap '' PIPE\n"
                        "case \"$1\" in\n"
                        "  text) yes 0123456789abcdefghijklmnopqrstuvwxyz ;;\n"
                        "  e9) tr '\\000' '\\351' < /dev/zero ;;\n"
                        "  nul) cat /dev/zero ;;\n"
                        "esac\n"}});
    plugins.start();
    const size_t kCap = 1048576;
    struct Case {
        const char* kind;
        // An entity of 8 characters is stored whole or not at all, so up to 7 may stay free: at
        // least 1048569. For nul nothing needs to be stored, yet the same closing message and
        // broken pipe are expected, so dropped bytes must also lead to the cut.
        size_t minStored;  // the stored text fills the cap, but for an entity that would not fit whole
        std::string begins;
    } cases[] = {{"text", kCap, "0123456789"}, {"e9", kCap - 7, "&eacute;&eacute;"}, {"nul", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int id = plugins.startRun("flood", std::string("kind=") + c.kind);
        ASSERT_GT(id, 0);
        const auto start = std::chrono::steady_clock::now();
        // Asked while the run has just begun: a flood must not keep the agent from answering other
        // requests promptly.
        EXPECT_EQ(plugins.get("/showstatus").status, 200);
        EXPECT_LT(msSince(start), 1500);
        // The writer ended itself long before the time limit of 20 s.
        const std::string page = plugins.waitForEnd(id, 15000);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(between(page, "<<FINAL>>", "<</FINAL>>"),
                  "flood menu finished.<br>Output beyond 1 MiB a stream was not kept.");
        EXPECT_TRUE(contains(between(page, "<<ERR>>", "<</ERR>>"), "Broken pipe")) << page.substr(0, 300);
        // The PRE tags belong to the delimiters, so the size below is that of the stored text
        // alone and can be compared with the cap.
        const std::string output = between(page, "<<OUT>><PRE>", "</PRE><</OUT>>");
        EXPECT_LE(output.size(), kCap);
        EXPECT_GE(output.size(), c.minStored);
        EXPECT_EQ(output.substr(0, c.begins.size()), c.begins);
    }
}

TEST(PluginRun, ProcessesThatLeaveTheSessionOrLoseTheirParentEndWithTheRun) {
    // A daemon in a session of its own, and one whose parent ended at once
    // and whose environment holds nothing of the run's.
    const char* const kDaemons =
        "setsid sh -c 'echo $$ > \"$1\"; exec sleep 300' sh \"${VELMO_DIR}setsid.pid\" </dev/null >/dev/null 2>&1 &\n"
        "( env -i /bin/sh -c 'echo $$ > \"$1\"; exec /bin/sleep 300' sh \"${VELMO_DIR}orphan.pid\" "
        "</dev/null >/dev/null 2>&1 & )\n"
        "echo started\n"
        "exec sleep 300\n";
    enum Ending { TimeLimit, Cancel, QuitKey, Terminate };
    for (Ending ending : {TimeLimit, Cancel, QuitKey, Terminate}) {
        SCOPED_TRACE(ending);
        // Each ending gets its own sandbox and agent, because the quit key and SIGTERM end the
        // agent itself.
        PluginSandbox plugins;
        plugins.addPlugin("daemons", "commandLine=sh \"$rootDir/daemons.sh\"\n", {{"daemons.sh", kDaemons}});
        plugins.start();
        // Three seconds leave time to read both process numbers and see the processes alive before
        // the limit strikes. The other endings get a long limit, so that it doesn't come first.
        const int id = plugins.startRun("daemons", ending == TimeLimit ? "timeLimit=3" : "timeLimit=60");
        ASSERT_GT(id, 0);
        std::vector<int> daemons;
        for (const char* file : {"setsid.pid", "orphan.pid"}) {
            const std::string path = "htdocs/plugins/daemons/" + std::string(file);
            // The shell creates the file before echo writes to it, so the file may exist and be
            // empty. atoi gives 0 for that and the wait goes on. The number stays right
            // afterwards, as exec turns the same process into the sleep.
            waitUntil([&] { return atoi(plugins.sandbox.readFile(path).c_str()) > 0; }, 10000, 20);
            daemons.push_back(atoi(plugins.sandbox.readFile(path).c_str()));
            ASSERT_GT(daemons.back(), 1) << file;
            // Without this check, a daemon that had failed to start would pass for one that the
            // run ended.
            EXPECT_TRUE(processAlive(daemons.back())) << file;
        }
        switch (ending) {
            case TimeLimit: EXPECT_FALSE(plugins.waitForEnd(id, 30000).empty()); break;
            case Cancel: EXPECT_EQ(plugins.get("/cancelCommand?id=" + std::to_string(id)).status, 302); break;
            case QuitKey: plugins.agent->send("q"); break;
            case Terminate: plugins.agent->signal(SIGTERM); break;
        }
        // The agent has to be gone before the daemons are looked for, which shows that it leaves
        // by itself even with a run in progress.
        if (ending == QuitKey || ending == Terminate) {
            EXPECT_TRUE(plugins.agent->waitForExit(20000));
        }
        for (int pid : daemons) {
            EXPECT_TRUE(ends(pid)) << pid;
            // Reached even after a failed check, as EXPECT_TRUE doesn't leave the test. Otherwise
            // the sleep could outlive the test by minutes.
            if (processAlive(pid)) kill(pid, SIGKILL);  // leave nothing behind
        }
    }
}

TEST(PluginRun, ACommandThatCannotStartEndsTheTestWithTheReason) {
    PluginSandbox plugins;
    plugins.addPlugin("missing", "field.1=a\ncommandLine=/nonexistent/program $a\n");
    plugins.start();
    const auto start = std::chrono::steady_clock::now();
    // The argument decodes to <b>. A failed start still gets a test number, and its results page
    // carries the reason.
    const int id = plugins.startRun("missing", "a=%3Cb%3E");
    ASSERT_GT(id, 0);
    EXPECT_LT(msSince(start), 5000) << "the form waited for a start that failed";  // it waits up to 10 s for one
    const std::string page = plugins.waitForEnd(id);
    EXPECT_EQ(between(page, "<<FINAL>>", "<</FINAL>>"),
              "Unable to start /nonexistent/program &lt;b&gt;: No such file or directory");
    // The reason stands here on a line of its own, whereas the closing message joins it with a
    // colon. The argument is escaped in both, although the plug-in doesn't ask for plain output.
    EXPECT_EQ(between(page, "<<OUT>>", "<</OUT>>"),
              "Unable to start /nonexistent/program &lt;b&gt;\nNo such file or directory\n");
}

TEST(PluginRun, TheSamplePluginLooksUpAComputer) {
    PluginSandbox plugins;
    // Puts the built helper into the agent's folder. A hard link can't cross file systems, so the
    // sandbox must be on the same one as the build; otherwise this call throws and the test fails.
    std::filesystem::create_hard_link(std::string(VELMO_BUILD_DIR) + "/htmlsafe",
                                      plugins.sandbox.folder() + "htmlsafe");
    plugins.sandbox.setSetting("sampleInvisible", "no");
    plugins.start();
    // The form must be there before the run: it shows that the setting above has made the sample
    // visible.
    EXPECT_TRUE(contains(plugins.get("/sample").body, "action=\"run_sample\""));
    const int id = plugins.startRun("sample", "host=localhost&count=1&refresh=off");
    ASSERT_GT(id, 0);
    const std::string page = plugins.waitForEnd(id);
    EXPECT_TRUE(contains(page, "Look up and ping finished.")) << page;
    EXPECT_TRUE(contains(page, "Looking up localhost:")) << page;
    EXPECT_TRUE(contains(page, "localhost\r\n")) << page;
}

TEST(PluginRun, TheDebugPageShowsTheRunsValuesAndLeavesUnfilledNamesAsWritten) {
    PluginSandbox plugins;
    plugins.addPlugin("quiet", "field.1=a\ncommandLine=true $a\n");
    plugins.start();
    // A browser sends the form's submit button too, and "run" begins the
    // name of a placeholder that no test fills.
    const int id = plugins.startRun("quiet", "a=x%3Cy&run=Run+test&refresh=off");
    ASSERT_GT(id, 0);
    ASSERT_FALSE(plugins.waitForEnd(id).empty());
    const std::string page = plugins.get("/debug?id=" + std::to_string(id)).body;
    EXPECT_TRUE(contains(page, "Value: $runAgainControl</td>")) << page;
    EXPECT_TRUE(contains(page, "Value: " + std::to_string(id) + "</td>")) << page;
    EXPECT_TRUE(contains(page, "Value: true x&lt;y</td>")) << page;
}

TEST(PluginRun, AtMostFourRunsAtOnceForOneComputerAndSixteenInAll) {
    PluginSandbox plugins;
    // Sleeps for a minute, so that no run ends by itself and frees a place while the limits are
    // being counted.
    plugins.addPlugin("waiter", "timeLimit=60\ncommandLine=sleep 60\n");
    plugins.start();
    const int port = plugins.sandbox.ports.control;
    auto runFrom = [port](const char* client, const std::string& query = "") {
        return httpGetFrom(client, port, "/run_waiter?" + query);
    };
    const std::string refusal =
        "This agent runs at most 16 plug-in tests at once, at most 4 of them for one computer: please try again when "
        "one has ended.";
    std::vector<int> ids;
    // Four addresses with four runs each fill the 16 places. After each fourth run, one more from
    // the same address must be refused.
    for (const char* client : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        for (int run = 0; run < 4; ++run) {
            const HttpReply reply = runFrom(client);
            ASSERT_EQ(reply.status, 302) << client << " " << reply.raw;
            ids.push_back(resultsIdOf(reply.header("Location")));
        }
        const HttpReply fifth = runFrom(client);
        EXPECT_EQ(fifth.status, 200) << client;
        EXPECT_EQ(between(fifth.body, "<<MSG>>", "<</MSG>>"),
                  "<font size=\"4\" color=\"#FF0000\">" + refusal + "</font>")
            << client;
    }
    // A computer that runs nothing yet meets the agent's limit: the form, or a
    // program's one line.
    EXPECT_TRUE(contains(runFrom("127.0.0.5").body, refusal));
    EXPECT_EQ(runFrom("127.0.0.5", "format=xml").body, "Error: " + refusal + "\r\n\r\n");
    // Nothing was made for them, and a run counts until its thread has ended.
    ASSERT_EQ(ids.back(), 16);
    EXPECT_EQ(plugins.get("/cancelCommand?id=" + std::to_string(ids[0])).status, 302);
    ASSERT_FALSE(plugins.waitForEnd(ids[0]).empty());
    int next = 0;
    // Tries again until a place is free, because the results page may show the end before the
    // run's thread is gone. A refusal has no results address, which counts here as 0.
    waitUntil([&] { return (next = resultsIdOf(runFrom("127.0.0.5").header("Location"))) != 0; }, 10000, 20);
    EXPECT_EQ(next, 17);
    // Keeps the 0 of a wait in vain out of the list, so the loops below ask for real tests.
    if (next > 0) ids.push_back(next);
    // Cancels all runs before waiting for the first, so they end side by side and not one after
    // the other.
    for (int id : ids) plugins.get("/cancelCommand?id=" + std::to_string(id));
    for (int id : ids) EXPECT_FALSE(plugins.waitForEnd(id).empty()) << id;
}

TEST(PluginRun, ControlBytesFromAChildOrARequestReachTheLogsWrittenOut) {
    // The value reported: a cleared screen, a new window title and a bell.
    const std::string escapes = "\x1b[2J\x1b]0;TITLE\x07";
    const std::string written = "\\x1b[2J\\x1b]0;TITLE\\x07";
    PluginSandbox plugins;
    // The octal escapes make printf write the same bytes as the string above: \033 is 0x1b and
    // \007 is 0x07.
    plugins.addPlugin("noisy", "commandLine=printf \"\\033[2J\\033]0;TITLE\\007\"\n");
    plugins.start();
    ASSERT_FALSE(plugins.runToEnd("noisy", "refresh=off").empty());
    // A header's value goes into the agent log.
    const HttpReply refused = httpGet(plugins.sandbox.ports.control, "/run_noisy", {"Origin: http://x" + escapes});
    EXPECT_EQ(refused.status, 403);
    const std::string status = plugins.get("/showstatus").body;
    EXPECT_TRUE(contains(status, "(Origin http://x" + written + ",")) << status;
    ASSERT_TRUE(plugins.agent->waitForOutput("stdout: " + written, 10000)) << plugins.agent->out();
    EXPECT_FALSE(contains(plugins.agent->out(), "\x1b")) << plugins.agent->out();
    EXPECT_FALSE(contains(status, "\x1b"));
    const std::string log = plugins.sandbox.readFile("htdocs/log.txt");
    // Proves that the log was written and read. In an empty text the search for an escape byte
    // would find nothing and pass.
    EXPECT_TRUE(contains(log, "ActionFormRunner::execute()")) << log;
    EXPECT_FALSE(contains(log, "\x1b"));
}
