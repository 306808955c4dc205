#pragma once
// End-to-end test support: a private copy of the program folder with its own
// state root, real velmoagent processes on loopback, and a raw HTTP client.
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool timedOut = false;
};

// A running program whose output is collected in the background.
class RunningProcess {
public:
    RunningProcess(pid_t pid, int stdinFd, int stdoutFd, int stderrFd);
    ~RunningProcess();  // ends the process if it still runs
    pid_t pid() const { return pid_; }
    bool isAlive();
    void send(const std::string& bytes);
    void closeInput();
    void signal(int sig);
    // Waits until the collected standard output holds text; false after timeoutMs.
    bool waitForOutput(const std::string& text, int timeoutMs);
    // Waits for the exit and the output written before it; false after
    // timeoutMs (the process is then killed).
    bool waitForExit(int timeoutMs);
    // Waits until the program's output pipes have closed.
    bool waitForOutputEnd(int timeoutMs);
    int exitCode() const { return exitCode_; }
    std::string out() const;
    std::string err() const;

private:
    struct Collector;
    pid_t pid_;
    int stdinFd_;
    std::unique_ptr<Collector> collector_;
    bool exited_ = false;
    int exitCode_ = -1;
};

struct AgentPorts {
    int control = 0, bandwidth = 0, stream = 0, reflector = 0;
};

class Sandbox {
public:
    Sandbox();
    ~Sandbox();  // ends the service and every process it started, removes the folder
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& folder() const { return folder_; }  // with trailing "/"
    std::string program() const { return folder_ + "velmoagent"; }
    std::string htdocs() const { return folder_ + "htdocs/"; }
    const std::string& stateRoot() const { return stateRoot_; }
    std::string settingsFolder() const;

    // Settings stand-in: one file per value holding exactly its bytes.
    void setSetting(const std::string& name, const std::string& value);
    bool readSetting(const std::string& name, std::string& value) const;
    // Free loopback ports written as the agent's settings.
    AgentPorts usePrivatePorts();
    // The four ports of a candidate base (control port = base), where other
    // agents look for this one.
    AgentPorts useBase(int base);
    // Programs start through this command (e.g. "ip netns exec NAME"), found on the PATH.
    void launchThrough(const std::vector<std::string>& prefix) { launcher_ = prefix; }

    RunResult run(const std::vector<std::string>& args, const std::string& input = "", int timeoutMs = 20000);
    std::unique_ptr<RunningProcess> start(const std::vector<std::string>& args, bool withInput = true);
    // Starts -console with private ports and waits until its control port answers.
    std::unique_ptr<RunningProcess> startAgent(int timeoutMs = 10000);

    std::string readFile(const std::string& relativePath) const;
    void writeFile(const std::string& relativePath, const std::string& bytes) const;
    bool fileExists(const std::string& relativePath) const;

    AgentPorts ports;

private:
    AgentPorts usePorts(const AgentPorts& chosen);
    std::vector<std::string> environment() const;
    void endService();
    std::string folder_;
    std::string stateRoot_;
    std::vector<std::string> launcher_;
};

// A port no other test holds or will choose, kept for this process's life.
int freeTcpPort();
int freeUdpPort();
// True once the agent on 127.0.0.1:port answers a request: its control port
// takes connections before its other ports are open, so a connection alone says less.
bool waitForAgent(int port, int timeoutMs);
// A TCP connection to 127.0.0.1:port, from the loopback address source
// (127.x.y.z) when given, or -1.
int connectLoopback(int port, const char* source = nullptr);

struct HttpReply {
    bool ok = false;  // a reply arrived and the connection was closed by the agent
    std::string raw;
    std::string statusLine;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    std::string header(const std::string& name) const;  // "" when absent (name: any case)
};

// Reads from a connected socket until the peer closes (closed set) or timeoutMs passes.
std::string readUntilClosed(int s, int timeoutMs, bool* closed = nullptr);

// Sends request bytes as they are and reads until the agent closes.
HttpReply httpExchange(int port, const std::string& request, int timeoutMs = 10000);
// The same on a connected socket of the caller's, which it closes.
HttpReply httpExchangeOn(int s, const std::string& request, int timeoutMs = 10000);
HttpReply httpGet(int port, const std::string& path, const std::vector<std::string>& extraHeaders = {},
                  int timeoutMs = 10000);
// The same from another loopback address (127.x.y.z), as another client.
HttpReply httpGetFrom(const char* source, int port, const std::string& path, int timeoutMs = 10000);
std::string base64(const std::string& text);
