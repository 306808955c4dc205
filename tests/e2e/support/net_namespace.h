#pragma once
// A named network namespace of the test's own ("ip netns"): made when the
// object is, removed with everything still running in it when it goes.
#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

// Runs a program found on the PATH (never through a shell) and waits for it;
// its exit code, -1 when it could not run. Its output goes to output when given.
int runTool(const std::vector<std::string>& argv, std::string* output = nullptr);

class NetNamespace {
public:
    // Every namespace of this kind starts with it, followed by the pid of its test.
    static constexpr const char* kPrefix = "velmo-2h-";
    // Removes those a test that died without cleaning up left behind.
    static void removeOrphans();

    explicit NetNamespace(const std::string& name);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    // "ip netns exec NAME": a program started through it runs inside.
    std::vector<std::string> launcher() const { return {"ip", "netns", "exec", name_}; }
    // Runs "ip -n NAME ..." or "tc -n NAME ..."; true on success.
    bool ip(const std::vector<std::string>& args, std::string* output = nullptr) const;
    bool tc(const std::vector<std::string>& args, std::string* output = nullptr) const;

    // Runs work on a thread of its own inside the namespace: the sockets it
    // makes there stay there, whichever thread uses them afterwards.
    bool inside(const std::function<void()>& work) const;
    // A socket made inside (close-on-exec), or -1.
    int socket(int domain, int type, int protocol = 0) const;
    // The interface's index inside the namespace, or 0.
    int interfaceIndex(const std::string& device) const;

private:
    static void remove(const std::string& name);
    std::string name_;
    bool made_ = false;
};

sockaddr_in ipv4Address(const std::string& address, int port);
// A TCP connection from a socket made inside ns to address:port, or -1.
int connectInside(const NetNamespace& ns, const std::string& address, int port);
