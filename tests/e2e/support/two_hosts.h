#pragma once
// Two hosts of the test's own: two network namespaces joined by a veth pair,
// with addresses the test gives them, each running a real velmoagent on the
// first candidate base (so each finds the other as any agent would). A third
// namespace can join the near host as the home of a relay. Everything is
// removed when the object goes, whatever happened before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/agent_client.h"
#include "support/net_namespace.h"
#include "support/sandbox.h"

struct Host {
    // role: "near", "far" or "relay", part of the names of its namespace and link ends.
    explicit Host(const std::string& role);
    std::string role;
    NetNamespace ns;
    std::string address;  // its address on its first link
    std::string device;   // its end of that link
};

struct AgentHost : Host {
    using Host::Host;
    Sandbox sandbox;
    std::unique_ptr<RunningProcess> agent;
    // Its control port, reached from inside its own namespace.
    AgentClient client() const;
};

// What a queueing discipline has passed on and dropped so far.
struct QueueCounts {
    long long sentPackets = -1;
    long long dropped = -1;
};

class TwoHosts {
public:
    static constexpr int kBase = 4044;

    // "" where namespaces, ip and tc can be used here; else why not.
    static std::string whyUnavailable();

    TwoHosts();
    ~TwoHosts();
    // "" when both hosts and their link are up, else what failed.
    const std::string& problem() const { return problem_; }

    bool startAgents();
    // Adds a root "tbf" queue to host's end of the link with these parameters.
    bool shape(const Host& host, const std::vector<std::string>& tbf) { return setQueue("add", host, tbf); }
    // Changes that queue's parameters while traffic flows.
    bool reshape(const Host& host, const std::vector<std::string>& tbf) { return setQueue("change", host, tbf); }
    QueueCounts queueCounts(const Host& host) const;
    // A third namespace linked to the near host; nullptr when it could not be made.
    Host* addRelayHost();
    // Addresses that nobody holds on a small subnet given to host's link
    // (asked for, they get no ARP answer); empty when it could not be added.
    std::vector<std::string> addressesNobodyHolds(const Host& host);

    AgentHost near, far;

private:
    bool setQueue(const std::string& verb, const Host& host, const std::vector<std::string>& tbf);
    bool link(Host& a, Host& b, const std::string& subnet);
    std::string problem_;
    std::unique_ptr<Host> relay_;
};

// The fixture of the two-host tests: both hosts made and linked, or the test
// skipped where this machine cannot make them.
class TwoHostsTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::unique_ptr<TwoHosts> hosts;
};
