/*
 * Runs the real agent from a throwaway folder and talks to it over loopback. A Sandbox builds that
 * folder, keeps settings as files below its state root, and forks the program with VELMOAGENT_ROOT
 * naming that root. The RunningProcess it returns owns the child: a detached thread drains both
 * output pipes into strings under a mutex, while the caller polls them and the exit state. Free
 * ports are chosen and claimed before they are written as settings, and the settings come before
 * the start. The HTTP helpers send raw bytes, read until the peer closes and only then split the
 * reply.
 */
#include "support/sandbox.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/core/candidate_ports.h"
#include "shared/wait_until.h"

namespace fs = std::filesystem;

namespace {

// Steady clock, so a change of the system time cannot stretch or cut a deadline; only differences
// between two readings mean anything.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The registry key spelled as folders below the state root; each value is a file in the last one.
const char* const kSettingsKey = "registry/HKEY_LOCAL_MACHINE/Software/QuintavelSoftware/velmo/agent";

}  // namespace

// The reader thread shares its state, so it may outlive the process object
// when a descendant keeps the pipes open.
struct RunningProcess::Collector {
    // The mutex guards all three fields, which the reader thread writes and the process object
    // reads.
    struct State {
        std::mutex mutex;
        std::string out, err;
        bool ended = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    // Takes over both descriptors: the thread closes each one when its stream ends.
    Collector(int outFd, int errFd) {
        // The lambda copies the shared pointer and does not capture this, because the Collector
        // may be gone while the thread still reads.
        std::thread([state = state, outFd, errFd] {
            pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
            int open = 2;
            while (open > 0) {
                if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
                for (int i = 0; i < 2; ++i) {
                    if (fds[i].fd < 0 || !fds[i].revents) continue;
                    char chunk[4096];
                    ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
                    // End of file comes only when the last holder of the write end closes it, a
                    // descendant of the child included. A read error ends the stream the same way.
                    if (n <= 0) {
                        close(fds[i].fd);
                        fds[i].fd = -1;
                        --open;
                        continue;
                    }
                    // Locked only after the read, so out() and err() never wait for a child that
                    // is silent.
                    std::lock_guard<std::mutex> lock(state->mutex);
                    (i == 0 ? state->out : state->err).append(chunk, static_cast<size_t>(n));
                }
            }
            // Set after the last append and under the same lock: whoever sees ended also sees the
            // complete output.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ended = true;
        }).detach();
    }
};

// Owns all three descriptors from here on; stdinFd is -1 for a child without input.
RunningProcess::RunningProcess(pid_t pid, int stdinFd, int stdoutFd, int stderrFd)
    : pid_(pid), stdinFd_(stdinFd), collector_(new Collector(stdoutFd, stderrFd)) {}

RunningProcess::~RunningProcess() {
    // Once the child is reaped its pid may belong to another process, so the kill is only for one
    // not yet reaped. The wait then reaps it, leaving no zombie.
    if (!exited_) {
        kill(pid_, SIGKILL);
        waitForExit(5000);
    }
    closeInput();
}

// Not a plain query: the call that finds the child ended also reaps it and records its exit code.
// Later calls answer from exited_.
bool RunningProcess::isAlive() {
    if (exited_) return false;
    int status = 0;
    pid_t rc = waitpid(pid_, &status, WNOHANG);
    if (rc != pid_) return true;
    exited_ = true;
    // As a shell reports it: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

// Does nothing once the input is closed; a failed write is printed and does not fail the test.
void RunningProcess::send(const std::string& bytes) {
    if (stdinFd_ >= 0 && write(stdinFd_, bytes.data(), bytes.size()) < 0) perror("write to child");
}

// The child then reads end of file. The -1 makes a second call, such as the destructor's, do
// nothing.
void RunningProcess::closeInput() {
    if (stdinFd_ >= 0) close(stdinFd_);
    stdinFd_ = -1;
}

void RunningProcess::signal(int sig) { kill(pid_, sig); }

// Searches all output since the start each time, so text printed before the call counts, and so
// does text that arrived split over two chunks.
bool RunningProcess::waitForOutput(const std::string& text, int timeoutMs) {
    return waitUntil([&] { return out().find(text) != std::string::npos; }, timeoutMs, 10);
}

bool RunningProcess::waitForExit(int timeoutMs) {
    if (exited_) return true;
    if (!waitUntil([this] { return !isAlive(); }, timeoutMs, 5)) {
        // SIGKILL cannot be caught, so the blocking wait below reaps the child. The exit code
        // stays -1, which sets a timeout apart from the 137 of a child killed otherwise.
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        exitCode_ = -1;
        return false;
    }
    // Its last lines may still be in the pipes.
    waitForOutputEnd(10000);
    // True even if the pipes stayed open: a descendant that still holds them does not undo the
    // exit.
    return true;
}

bool RunningProcess::waitForOutputEnd(int timeoutMs) {
    return waitUntil(
        [this] {
            std::lock_guard<std::mutex> lock(collector_->state->mutex);
            return collector_->state->ended;
        },
        timeoutMs, 5);
}

// Returns a copy, as the reader thread may append right after the lock is released.
std::string RunningProcess::out() const {
    std::lock_guard<std::mutex> lock(collector_->state->mutex);
    return collector_->state->out;
}

std::string RunningProcess::err() const {
    std::lock_guard<std::mutex> lock(collector_->state->mutex);
    return collector_->state->err;
}

Sandbox::Sandbox() {
    // A writable array, because mkdtemp replaces the X letters in place; the unique name keeps
    // sandboxes running side by side apart.
    char pattern[] = "/tmp/velmo-e2e-XXXXXX";
    folder_ = std::string(mkdtemp(pattern)) + "/";
    std::string build = VELMO_BUILD_DIR;
    // A hard link keeps /proc/self/exe inside the sandbox; copy across devices.
    std::error_code ec;
    // With ec a failed link does not throw but leads to the copy, whose own failure does throw.
    fs::create_hard_link(build + "/velmoagent", folder_ + "velmoagent", ec);
    if (ec) fs::copy_file(build + "/velmoagent", folder_ + "velmoagent");
    fs::copy(build + "/htdocs", folder_ + "htdocs", fs::copy_options::recursive);
    // Only scripts lying directly in the build folder are taken; its subfolders are not searched.
    for (const auto& entry : fs::directory_iterator(build)) {
        if (entry.path().extension() == ".sh") fs::copy_file(entry.path(), folder_ + entry.path().filename().string());
    }
    // Only the path is set here; setSetting() creates the folders when the first value is written.
    stateRoot_ = folder_ + "state";
}

Sandbox::~Sandbox() {
    // The service goes first, so that it does not write into the folder while it is being removed.
    // With ec a failed removal does not throw out of the destructor.
    endService();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

// A service started through the sandbox's service database runs detached:
// end it by its recorded process.
void Sandbox::endService() {
    // Without a record there are no lines to read, and nothing is ended.
    std::ifstream record(stateRoot_ + "/services/Velmo/process");
    std::string line;
    while (std::getline(record, line)) {
        if (line.rfind("pid=", 0) != 0) continue;
        pid_t pid = static_cast<pid_t>(atoi(line.c_str() + 4));
        // The arguments in cmdline are separated by zero bytes, so reading up to the first one
        // gives the program's path.
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command;
        std::getline(cmd, command, '\0');
        // The path must be this sandbox's own program, since a recorded pid may have passed to
        // another process. A pid of 0 or below would address whole process groups.
        if (pid > 0 && command == program()) {
            kill(pid, SIGKILL);
            // Signal 0 sends nothing and only tells whether the process still exists.
            waitUntil([pid] { return kill(pid, 0) != 0; }, 10000, 10);
        }
    }
}

std::string Sandbox::settingsFolder() const { return stateRoot_ + "/" + kSettingsKey; }

// Replaces an earlier value completely and adds no line end.
void Sandbox::setSetting(const std::string& name, const std::string& value) {
    fs::create_directories(settingsFolder());
    std::ofstream(settingsFolder() + "/" + name, std::ios::binary) << value;
}

// False means the setting is absent and leaves value untouched; an empty setting gives true and
// "".
bool Sandbox::readSetting(const std::string& name, std::string& value) const {
    std::ifstream in(settingsFolder() + "/" + name, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    value = text.str();
    return true;
}

// In the order of AgentPorts: control and bandwidth are TCP, stream and reflector UDP.
AgentPorts Sandbox::usePrivatePorts() {
    return usePorts({freeTcpPort(), freeTcpPort(), freeUdpPort(), freeUdpPort()});
}

// A base of 20000 gives control 20000, bandwidth 20001, stream 20002 and reflector 20003.
AgentPorts Sandbox::useBase(int base) { return usePorts({base, base + 1, base + 2, base + 3}); }

// Kept in ports as well as in the settings, because startAgent() and callers connect to the
// numbers remembered here.
AgentPorts Sandbox::usePorts(const AgentPorts& chosen) {
    ports = chosen;
    setSetting("controlPort", std::to_string(ports.control));
    setSetting("serverTcpPort", std::to_string(ports.bandwidth));
    setSetting("streamDestinationUdpPort", std::to_string(ports.stream));
    setSetting("reflectorUdpPort", std::to_string(ports.reflector));
    return ports;
}

// The test's own environment without its VELMOAGENT_ variables, so that nothing set in the calling
// shell reaches the program; the sandbox's root is then added.
std::vector<std::string> Sandbox::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (strncmp(*e, "VELMOAGENT_", 11) != 0) env.push_back(*e);
    }
    env.push_back("VELMOAGENT_ROOT=" + stateRoot_);
    return env;
}

std::unique_ptr<RunningProcess> Sandbox::start(const std::vector<std::string>& args, bool withInput) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back end of file. The copies dup2 makes lose the flag and survive the exec.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return nullptr;
    std::vector<std::string> env = environment();
    // The launcher's words come first, so with "ip netns exec NAME" the program's path and
    // arguments follow as that command's own.
    std::vector<std::string> argvText = launcher_;
    argvText.push_back(program());
    argvText.insert(argvText.end(), args.begin(), args.end());
    // These point into argvText and env, which must stay unchanged until the exec. They are built
    // before the fork because another thread may hold the allocator's lock at that moment, and the
    // child could then not allocate.
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (withInput) {
            dup2(in[0], 0);
        } else {
            close(0);  // no standard input at all, as under CI
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(argv[0], argv.data(), envp.data());
        // 127 is what a shell gives for a command it cannot run. _exit skips the exit handlers and
        // buffered output copied from the test process.
        _exit(127);
    }
    // Were the parent to keep the write ends of the output pipes, the collector would never see
    // end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!withInput) {
        close(in[1]);
        // With -1, send() and closeInput() do nothing for this process.
        in[1] = -1;
    }
    return std::make_unique<RunningProcess>(pid, in[1], out[0], err[0]);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input, int timeoutMs) {
    auto process = start(args);
    RunResult result;
    process->send(input);
    // Closed right after the input, so that a program reading to end of file can finish.
    process->closeInput();
    result.timedOut = !process->waitForExit(timeoutMs);
    result.exitCode = process->exitCode();
    // After a timeout waitForExit() has not waited for the output, so this collects what was
    // written before the kill; after a normal exit it usually returns at once.
    process->waitForOutputEnd(10000);
    result.out = process->out();
    result.err = process->err();
    return result;
}

std::unique_ptr<RunningProcess> Sandbox::startAgent(int timeoutMs) {
    // Ports set earlier, by useBase() for example, are kept.
    if (ports.control == 0) usePrivatePorts();
    auto process = start({"-console"});
    // The process is returned even if no answer came in time, so its output can still be examined.
    waitForAgent(ports.control, timeoutMs);
    return process;
}

// A file that cannot be opened reads as "".
std::string Sandbox::readFile(const std::string& relativePath) const {
    std::ifstream in(folder_ + relativePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Sandbox::writeFile(const std::string& relativePath, const std::string& bytes) const {
    fs::create_directories(fs::path(folder_ + relativePath).parent_path());
    std::ofstream(folder_ + relativePath, std::ios::binary) << bytes;
}

bool Sandbox::fileExists(const std::string& relativePath) const { return fs::exists(folder_ + relativePath); }

namespace {

// Each base stands for itself and the three ports after it; a 0 ends the list.
bool isCandidatePort(int port) {
    for (const int* base = candidatePorts; *base != 0; ++base) {
        if (port >= *base && port <= *base + 3) return true;
    }
    return false;
}

// Test ports lie below the system's ephemeral range, so that no connection
// a test makes takes one between its choice and the agent's bind.
void testPortRange(int* low, int* high) {
    // These values stay if the system's range cannot be read. From 32768 follow high 32767 and low
    // 20767, which is 12001 ports.
    int ephemeralLow = 32768, ephemeralHigh = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow >> ephemeralHigh;
    *high = ephemeralLow - 1;
    *low = std::max(10000, *high - 12000);
}

// Claimed for this process's life by an abstract socket named after it, so
// that no test running beside this one chooses it too.
bool claim(int port) {
    // Left open on success, as the open socket is the claim; the kernel drops it when the process
    // ends, so a crashed test leaves none behind.
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "velmo-test-port-" + std::to_string(port);
    // The zero byte left in front makes the name abstract, so no file appears.
    memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // Fails when the name is taken, by this process too, so a port is not handed out twice.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        close(s);
        return false;
    }
    return true;
}

// Bindable as the agent binds its ports (a TCP one over a closed one's
// TIME_WAIT).
bool bindable(int port, int type) {
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int on = 1;
    if (type == SOCK_STREAM) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The address stays zero, which means any: the port has to be free on all local addresses.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Closed at once, to leave the port to the agent.
    close(s);
    return free;
}

// A loopback port no other test holds or chooses, never one an installed
// agent may use.
int freePort(int type) {
    static std::mutex choosing;
    std::lock_guard<std::mutex> lock(choosing);
    int low, high;
    testPortRange(&low, &high);
    const int count = high - low + 1;
    // Set once; later calls go on from the last choice. The factor puts processes with
    // neighbouring pids far apart in the range, so they seldom try the same ports.
    static int next = static_cast<int>((getpid() * 7919LL + time(nullptr)) % count);
    for (int tried = 0; tried < count; ++tried) {
        const int port = low + next;
        next = (next + 1) % count;
        // The claim comes last because it lasts: claiming first would keep ports that turn out not
        // to be bindable.
        if (!isCandidatePort(port) && bindable(port, type) && claim(port)) return port;
    }
    ADD_FAILURE() << "no free test port between " << low << " and " << high;
    return 0;
}

}  // namespace

int connectLoopback(int port, const char* source) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The source port stays 0, so the kernel picks one. Without a source the bind is skipped.
    if (source && (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                   bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)) {
        close(s);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}
int freeTcpPort() { return freePort(SOCK_STREAM); }
int freeUdpPort() { return freePort(SOCK_DGRAM); }

bool waitForAgent(int port, int timeoutMs) {
    // Each attempt gets only the time left, at least 1 ms, so one slow answer cannot run far past
    // timeoutMs.
    const long long deadline = nowMs() + timeoutMs;
    return waitUntil(
        [&] { return httpGet(port, "/status", {}, static_cast<int>(std::max(1LL, deadline - nowMs()))).ok; },
        timeoutMs, 20);
}

// With a repeated header the first one wins.
std::string HttpReply::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "";
}

std::string readUntilClosed(int s, int timeoutMs, bool* closed) {
    std::string raw;
    if (closed) *closed = false;
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        // Worked out anew each round, so a peer that trickles bytes cannot extend the limit.
        long long left = deadline - nowMs();
        pollfd p{s, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char chunk[8192];
        ssize_t n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) {
            // Only 0 is an orderly close; a reset gives -1 and leaves closed false, with the bytes
            // read so far still returned.
            if (closed) *closed = n == 0;
            break;
        }
        raw.append(chunk, static_cast<size_t>(n));
    }
    return raw;
}

HttpReply httpExchange(int port, const std::string& request, int timeoutMs) {
    int s = connectLoopback(port);
    // No connection shows as ok false and status 0.
    if (s < 0) return HttpReply();
    return httpExchangeOn(s, request, timeoutMs);
}

HttpReply httpExchangeOn(int s, const std::string& request, int timeoutMs) {
    HttpReply reply;
    // An empty request sends nothing and only reads. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the test program.
    if (!request.empty() && send(s, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        close(s);
        return reply;
    }
    reply.raw = readUntilClosed(s, timeoutMs, &reply.ok);
    close(s);
    size_t headEnd = reply.raw.find("\r\n\r\n");
    if (reply.raw.rfind("HTTP/", 0) == 0 && headEnd != std::string::npos) {
        std::istringstream head(reply.raw.substr(0, headEnd));
        std::getline(head, reply.statusLine);
        if (!reply.statusLine.empty() && reply.statusLine.back() == '\r') reply.statusLine.pop_back();
        // "HTTP/1.0 200 OK" gives 200: %*s skips the version. Without a number status stays 0.
        sscanf(reply.statusLine.c_str(), "HTTP/%*s %d", &reply.status);
        std::string line;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Split at the first colon, so later ones stay in the value; lines without a colon are
            // dropped.
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            size_t value = line.find_first_not_of(' ', colon + 1);
            reply.headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
        reply.body = reply.raw.substr(headEnd + 4);
    } else {
        // A reply without a complete HTTP head is all body, with status 0.
        reply.body = reply.raw;
    }
    return reply;
}

namespace {
// HTTP/1.0 without keep-alive makes the server close after its reply, which the reading relies on.
// Extra headers come without their line ends.
std::string getRequest(const std::string& path, const std::vector<std::string>& extraHeaders = {}) {
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    for (const auto& h : extraHeaders) request += h + "\r\n";
    return request + "\r\n";
}
}  // namespace

HttpReply httpGet(int port, const std::string& path, const std::vector<std::string>& extraHeaders, int timeoutMs) {
    return httpExchange(port, getRequest(path, extraHeaders), timeoutMs);
}

HttpReply httpGetFrom(const char* source, int port, const std::string& path, int timeoutMs) {
    int s = connectLoopback(port, source);
    return s < 0 ? HttpReply() : httpExchangeOn(s, getRequest(path), timeoutMs);
}

std::string base64(const std::string& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        // Cast to unsigned first, or a byte above 127 would be sign-extended over its neighbours.
        // "Man" becomes "TWFu".
        unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                     static_cast<unsigned char>(text[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
    }
    // One or two bytes are left: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (i < text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
