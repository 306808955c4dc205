/*
 * Makes and removes network namespaces by running the ip tool, and gives tests sockets that live
 * inside them. runTool starts each program and collects its output; the ip and tc methods add the
 * namespace to the arguments. Work that needs system calls inside a namespace goes through
 * inside(), which enters it on a short-lived thread, so the caller's own thread never changes
 * namespace. A socket belongs to the namespace it was made in, which is why it can be handed back
 * and used from outside.
 */
#include "support/net_namespace.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace {

// Signal 0 only checks. A process of another user fails with EPERM yet exists, so only ESRCH
// counts as gone.
bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// No IPv6 chatter (address set-up, router solicitations) on the links made
// afterwards: the tests count every packet the links carry.
void disableIpv6() {
    // "default" is what interfaces made later start with; "all" covers those already there.
    for (const char* which : {"all", "default"}) {
        const std::string path = std::string("/proc/sys/net/ipv6/conf/") + which + "/disable_ipv6";
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) continue;  // a system without IPv6
        if (write(fd, "1", 1) != 1) perror(path.c_str());
        close(fd);
    }
}

}  // namespace

int runTool(const std::vector<std::string>& argv, std::string* output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the duplicates made as 1 and 2 are not, so the program
    // keeps just those two.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go before reading, or the read below would never see the end
    // of the output.
    close(out[1]);
    std::string text;
    char chunk[4096];
    // Output is drained before waiting for the exit: a program that fills the pipe would block,
    // and waiting first would hang both sides.
    for (ssize_t n; spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0) text.append(chunk, static_cast<size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(out[0]);
    if (output) *output = text;
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and gives -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void NetNamespace::removeOrphans() {
    std::string list;
    if (runTool({"ip", "netns", "list"}, &list) != 0) return;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        // A listed line may carry an id after the name, set off by a space; without a space the
        // whole line is the name.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(kPrefix, 0) != 0) continue;
        // atoi reads the digits after the prefix and stops at the first other character. A name
        // without a pid gives 0 and is left alone.
        const pid_t owner = static_cast<pid_t>(atoi(name.c_str() + strlen(kPrefix)));
        if (owner > 0 && !processExists(owner)) remove(name);
    }
}

NetNamespace::NetNamespace(const std::string& name) : name_(name) {
    made_ = runTool({"ip", "netns", "add", name_}) == 0 && ip({"link", "set", "lo", "up"});
    // The files under /proc/sys/net show the namespace of the thread that opens them, so this has
    // to run inside.
    made_ = made_ && inside(disableIpv6);
}

NetNamespace::~NetNamespace() {
    if (made_) remove(name_);
}

// Ends whatever still runs inside, then the namespace with its links.
void NetNamespace::remove(const std::string& name) {
    std::string pids;
    runTool({"ip", "netns", "pids", name}, &pids);
    std::istringstream list(pids);
    // Deleting only takes the name away while a process is still inside: the kernel keeps the
    // namespace and its links until the last one has gone.
    for (pid_t pid; list >> pid;) {
        if (pid > 0 && pid != getpid()) kill(pid, SIGKILL);
    }
    runTool({"ip", "netns", "del", name});
}

bool NetNamespace::ip(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"ip", "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, output) == 0;
}

bool NetNamespace::tc(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"tc", "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, output) == 0;
}

bool NetNamespace::inside(const std::function<void()>& work) const {
    bool entered = false;
    // setns moves only the calling thread, so the change ends with this one. Joining at once keeps
    // the captured references valid and makes entered ready to read; when entering fails, work is
    // not run.
    std::thread([&] {
        const int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        if (entered) work();
    }).join();
    return entered;
}

int NetNamespace::socket(int domain, int type, int protocol) const {
    int made = -1;
    inside([&] { made = ::socket(domain, type | SOCK_CLOEXEC, protocol); });
    return made;
}

int NetNamespace::interfaceIndex(const std::string& device) const {
    // The request goes to the namespace the socket belongs to; its type does not matter.
    const int s = socket(AF_INET, SOCK_DGRAM);
    if (s < 0) return 0;
    ifreq request{};
    // The zeroed request and the limit of one less than its size keep the name terminated.
    strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
    const int index = ioctl(s, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : 0;
    close(s);
    return index;
}

sockaddr_in ipv4Address(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

int connectInside(const NetNamespace& ns, const std::string& address, int port) {
    const int s = ns.socket(AF_INET, SOCK_STREAM);
    if (s < 0) return -1;
    const sockaddr_in to = ipv4Address(address, port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}
