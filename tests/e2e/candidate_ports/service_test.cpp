// Installing, starting, stopping and removing the service through the
// command line. These tests use the fixed candidate ports, each in a network
// namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "shared/held_port.h"
#include "shared/private_network.h"
#include "shared/proc_stat.h"
#include "shared/wait_until.h"
#include "support/sandbox.h"

namespace {

// In order of preference: expectedBase takes the first free one. A base stands for four port
// numbers in a row, so 4044 covers 4044 to 4047. The next base, 4047, repeats the last number, but
// there it is a TCP port and in the first group a UDP port.
const int kCandidates[] = {4044, 4047, 4051, 5170, 5174, 5556, 6260, 6264, 6268, 6272};

// Tests by connecting, so it sees TCP listeners only; a program holding the UDP port of the same
// number goes unnoticed.
bool tcpListenerAt(int port) {
    int s = connectLoopback(port);
    if (s >= 0) close(s);
    return s >= 0;
}

// The base an install picks: the first whose two TCP ports have no listener.
int expectedBase() {
    // With a listener on 4044 or 4045 the answer moves on to 4047. 0 means that every candidate is
    // taken, which the tests reject before they install. Call this before -install, as the agent's
    // own listeners would change the answer.
    for (int base : kCandidates) {
        if (!tcpListenerAt(base) && !tcpListenerAt(base + 1)) return base;
    }
    return 0;
}

// The exact text an install prints for its settings, in alphabetical order of the names rather
// than by port. For base 4044 the control port is 4044, the server TCP port 4045, the stream
// destination 4046 and the reflector 4047.
std::string settingsLines(int base) {
    return "Created new key: Software\\QuintavelSoftware\\velmo\\agent\\\n"
           "Added value authenticated = OFF\n"
           "Added value controlPort = " + std::to_string(base) + "\n"
           "Added value hint = \n"
           "Added value name = chief\n"
           "Added value password = \n"
           "Added value reflectorUdpPort = " + std::to_string(base + 3) + "\n"
           "Added value sampleInvisible = yes\n"
           "Added value serverTcpPort = " + std::to_string(base + 1) + "\n"
           "Added value streamDestinationUdpPort = " + std::to_string(base + 2) + "\n"
           "Added value testLogSize = 100\n";
}

// Finds the value in a text of name=value lines. The match starts at the line's beginning and
// includes the equals sign, so "state" does not match a longer name. A missing name gives an empty
// string, the same as an empty value.
std::string field(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return "";
}

// GoogleTest builds a new fixture for each test, so each has its own sandbox and state folder. The
// network namespace matters because the candidate ports are fixed and would otherwise collide with
// other programs or parallel tests.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PRIVATE_NETWORK(); }
    std::string service(const std::string& file) { return sandbox.readFile("state/services/Velmo/" + file); }
    // The status file is read again at every check, since another process writes it.
    bool waitForState(const std::string& state, int timeoutMs = 15000) {
        return waitUntil([&] { return field(service("status"), "state") == state; }, timeoutMs, 20);
    }
    Sandbox sandbox;
};

// Walks one installation through its whole life. The steps build on each other: the base and the
// process id found early are used later to prove that the ports and the process are gone.
TEST_F(ServiceTest, InstallStartStopInterrogateRemove) {
    int base = expectedBase();
    ASSERT_NE(base, 0);
    RunResult install = sandbox.run({"-install"});
    EXPECT_EQ(install.exitCode, 0);
    // Compared as a whole, so an extra line or a changed order fails too.
    EXPECT_EQ(install.out, "Registry update success: Old version of Velmo is not present." + settingsLines(base));
    EXPECT_TRUE(waitForState("4"));
    ASSERT_TRUE(waitForAgent(base, 10000));
    EXPECT_EQ(field(service("config"), "binaryPath"), "\"" + sandbox.program() + "\"");
    EXPECT_EQ(field(service("config"), "startType"), "2");

    // Two start-pending reports with check points 1 and 2, then running with 0.
    EXPECT_EQ(service("status.history"),
              "state=2 checkPoint=1 waitHint=3000 controlsAccepted=0 exitCode=0\n"
              "state=2 checkPoint=2 waitHint=3000 controlsAccepted=0 exitCode=0\n"
              "state=4 checkPoint=0 waitHint=0 controlsAccepted=1 exitCode=0\n");

    // Outside console mode only the settings lines reach the debug log.
    std::string log = sandbox.readFile("htdocs/log.txt");
    EXPECT_EQ(log.find("velmoStart"), std::string::npos) << log;

    // An interrogate control re-reports the current state with check point 0.
    auto runningReports = [this] {
        // Counts the running reports in the history, which keeps earlier reports, whereas the
        // status file is read for the current state.
        std::string history = service("status.history");
        int count = 0;
        for (size_t at = 0; (at = history.find("state=4 checkPoint=0", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    pid_t pid = static_cast<pid_t>(std::stoi(field(service("process"), "pid")));
    // The control number has to be in the file before the signal tells the process to look for it.
    sandbox.writeFile("state/services/Velmo/control", "4");
    kill(pid, SIGUSR1);
    waitUntil([&] { return runningReports() >= 2; }, 10000, 20);
    // One report from the start and one from the interrogation. The wait's own result is not
    // needed, as too few reports fail here as well.
    EXPECT_EQ(runningReports(), 2);

    RunResult stop = sandbox.run({"-stop"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.out, "");
    // -stop returns once the process has ended and its ports are free.
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(tcpListenerAt(base));
    EXPECT_EQ(field(service("status"), "state"), "1");
    std::string history = service("status.history");
    // The stop goes on counting where the start left off: check points 1 and 2 were used there, so
    // stop-pending carries 3.
    EXPECT_NE(history.find("state=3 checkPoint=3 waitHint=0 controlsAccepted=1"), std::string::npos) << history;
    EXPECT_NE(history.find("state=1 checkPoint=0"), std::string::npos) << history;

    // Starts from the settings the install stored, so the agent must answer on the same base
    // again.
    RunResult start = sandbox.run({"-start"});
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_TRUE(waitForState("4"));
    ASSERT_TRUE(waitForAgent(base, 10000));

    RunResult remove = sandbox.run({"-remove"});
    EXPECT_EQ(remove.exitCode, 0);
    EXPECT_EQ(remove.out, "Registry update success: Removed old registry key Software\\QuintavelSoftware\\velmo\\agent\\\n");
    // The process has ended, so the entry is gone with it, not left marked for deletion.
    EXPECT_FALSE(sandbox.fileExists("state/services/Velmo"));
    EXPECT_FALSE(tcpListenerAt(base));

    // Removing what is not there counts as success: exit code 0 and only the notice.
    RunResult again = sandbox.run({"-remove"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "Registry update success: Old version of Velmo is not present.");
}

TEST_F(ServiceTest, RemoveLeavesThePortsToAConsoleAgentStartedAtOnce) {
    int base = expectedBase();
    ASSERT_EQ(base, 4044);  // the default ports, which the console agent takes once the settings are gone
    ASSERT_EQ(sandbox.run({"-install"}).exitCode, 0);
    ASSERT_EQ(sandbox.run({"-remove"}).exitCode, 0);
    EXPECT_FALSE(sandbox.fileExists("state/services/Velmo"));

    // Started with no pause after -remove, so a port the service still held would show up as an
    // "is in use" message or a failed page request.
    auto agent = sandbox.start({"-console"});
    ASSERT_TRUE(agent->waitForOutput("Press 'q'", 10000)) << agent->out() << agent->err();
    HttpReply page = httpGet(base, "/");
    EXPECT_EQ(page.status, 200) << page.raw;
    EXPECT_TRUE(agent->isAlive());
    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(15000));
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_EQ(agent->out().find("is in use"), std::string::npos) << agent->out();
    EXPECT_EQ(agent->err(), "");
}

// Follows one failure through every place that reports it: the output of -install and -start, the
// service's status and exit text, and the debug log. Then it frees the port and checks that the
// same installation recovers.
TEST_F(ServiceTest, AServiceWhosePortIsTakenStopsWithTheReasonThatStartTells) {
    int base = expectedBase();
    ASSERT_NE(base, 0);
    // The install counts UDP ports as free, so the reflector's port is the one to take.
    const int reflectorPort = base + 3;
    // Taken after the base was computed. The base stays the expected one, since a held UDP port
    // does not affect the choice.
    int blocker = holdPort(reflectorPort, true);
    ASSERT_GE(blocker, 0);
    const std::string reason =
        "Port " + std::to_string(reflectorPort) + " (response time packet reflector) is in use by another program.";

    RunResult install = sandbox.run({"-install"});
    EXPECT_EQ(install.exitCode, 1);
    // The settings lines come first and the failure sentence directly after them: the install is
    // complete and only the start failed.
    EXPECT_NE(install.out.find(settingsLines(base) + "Velmo Test Agent could not start: " + reason + "\n"),
              std::string::npos)
        << install.out;
    EXPECT_EQ(field(service("status"), "state"), "1");
    EXPECT_EQ(field(service("status"), "exitCode"), "10048");
    EXPECT_EQ(service("exitText"), reason);
    // Never reported running; the process ends by itself.
    EXPECT_EQ(service("status.history").find("state=4"), std::string::npos) << service("status.history");
    // The id is still on file after the failed start, and the process may outlive the command for
    // a moment, hence the wait.
    pid_t pid = static_cast<pid_t>(std::stoi(field(service("process"), "pid")));
    EXPECT_TRUE(waitUntil([pid] { return !processAlive(pid); }, 15000, 20));
    EXPECT_FALSE(tcpListenerAt(base));
    // A service has no console: the debug log file keeps the sentence.
    EXPECT_NE(sandbox.readFile("htdocs/log.txt").find(reason + "\n"), std::string::npos);

    RunResult again = sandbox.run({"-start"});
    EXPECT_EQ(again.exitCode, 1);
    // Nothing is installed this time, so the failure sentence is the entire output.
    EXPECT_EQ(again.out, "Velmo Test Agent could not start: " + reason + "\n");

    close(blocker);
    RunResult start = sandbox.run({"-start"});
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_EQ(start.out, "");
    // Checked without waiting: -start must not return before the service has reported running.
    EXPECT_EQ(field(service("status"), "state"), "4");
    // The reason for the earlier failure must not survive a successful start.
    EXPECT_FALSE(sandbox.fileExists("state/services/Velmo/exitText"));
    EXPECT_TRUE(tcpListenerAt(base));
    EXPECT_EQ(sandbox.run({"-remove"}).exitCode, 0);
    EXPECT_FALSE(tcpListenerAt(base));
}

TEST_F(ServiceTest, InstallWritesStartPagesAndScripts) {
    int base = expectedBase();
    ASSERT_NE(base, 0);
    ASSERT_EQ(sandbox.run({"-install"}).exitCode, 0);
    ASSERT_TRUE(waitForAgent(base, 10000));
    std::string page = sandbox.readFile("htdocs/velmo_install_url.htm");
    // The port must have been filled in and no placeholder left in the page.
    EXPECT_NE(page.find(":" + std::to_string(base)), std::string::npos);
    EXPECT_EQ(page.find("$portNumber"), std::string::npos);
    EXPECT_EQ(page.find("$hostName"), std::string::npos);
    // The wording depends on the base: 4044 is presented as the default, while 4047, for example,
    // is announced as a newly picked port.
    EXPECT_NE(page.find(base == 4044 ? "Port number 4044 is the default port for Velmo."
                                     : "We picked a new port number of " + std::to_string(base) + " for you."),
              std::string::npos);
    EXPECT_EQ(page.find('\0'), std::string::npos);
    std::string start = sandbox.readFile("htdocs/velmo.htm");
    EXPECT_NE(start.find("localhost:" + std::to_string(base)), std::string::npos);
    for (const char* script : {"FirewallExceptionAdd.sh", "FirewallExceptionAddInstaller.sh",
                               "FirewallExceptionRemove.sh", "UninstallCleanup.sh"}) {
        std::string text = sandbox.readFile(script);
        // No placeholder may remain, the program's path must stand in single quotes, and the file
        // must be executable.
        EXPECT_EQ(text.find("VELMOAGENT"), std::string::npos) << script;
        EXPECT_NE(text.find("'" + sandbox.program() + "'"), std::string::npos) << script;
        EXPECT_EQ(access((sandbox.folder() + script).c_str(), X_OK), 0) << script;
    }
    EXPECT_EQ(sandbox.run({"-remove"}).exitCode, 0);
}

TEST_F(ServiceTest, InstallSkipsABaseWhoseControlPortIsTaken) {
    int first = expectedBase();
    ASSERT_NE(first, 0);
    int blocker = holdPort(first, false);
    ASSERT_GE(blocker, 0);
    // Asked again while the first base is held, so it now names the next free candidate, the one
    // the install should reach too.
    int base = expectedBase();
    ASSERT_NE(base, first);
    RunResult install = sandbox.run({"-install"});
    // Released only after the install has made its choice; earlier, the first base would be free
    // again.
    close(blocker);
    EXPECT_NE(install.out.find("Added value controlPort = " + std::to_string(base) + "\n"), std::string::npos)
        << install.out;
    EXPECT_NE(sandbox.readFile("htdocs/velmo_install_url.htm")
                  .find("We picked a new port number of " + std::to_string(base) + " for you."),
              std::string::npos);
    std::string value;
    ASSERT_TRUE(sandbox.readSetting("reflectorUdpPort", value));
    // The whole group moves with the base, UDP ports included: for 4047 the stored reflector port
    // is 4050.
    EXPECT_EQ(value, std::to_string(base + 3));
    EXPECT_EQ(sandbox.run({"-remove"}).exitCode, 0);
}

}  // namespace
