/*
 * Builds two hosts on one machine: two network namespaces joined by a veth pair, each with its own
 * sandbox and agent. The TwoHosts constructor makes and links them and leaves a text in problem()
 * if that fails; startAgents() then runs an agent in each. Names and addresses follow from the
 * process id, so tests running side by side stay apart. Traffic shaping, a relay host and
 * unanswered addresses are added on top of the first link.
 */
#include "support/two_hosts.h"

#include <stdio.h>
#include <unistd.h>

#include <tuple>

namespace {

std::string namespaceName(const std::string& role) {
    return NetNamespace::kPrefix + std::to_string(getpid()) + "-" + role;
}

// The first address of a block of size addresses in the given /16 that no
// concurrently running test shares: the block follows from the process id.
std::string blockOf(const std::string& net16, int size, int& last) {
    // For size 4 and pid 20000: 64 blocks per third number, slot 20000 % 16384 = 3616, so the
    // third number is 56 and the block starts at 32 * 4 = 128.
    const int perThird = 256 / size;
    const int slot = getpid() % (256 * perThird);
    const std::string prefix = net16 + "." + std::to_string(slot / perThird) + ".";
    last = slot % perThird * size;
    return prefix;
}

// Addresses of a /30 of the given /16 that no concurrently running test shares.
void pickAddresses(const std::string& net16, std::string& first, std::string& second) {
    // In a /30 the first address names the network and the fourth is broadcast, which leaves the
    // middle two: a block at 128 gives 129 and 130.
    int base = 0;
    const std::string prefix = blockOf(net16, 4, base);
    first = prefix + std::to_string(base + 1);
    second = prefix + std::to_string(base + 2);
}

}  // namespace

Host::Host(const std::string& hostRole) : role(hostRole), ns(namespaceName(hostRole)) {}

AgentClient AgentHost::client() const {
    // The port is read at each connection, so one set later still counts; the host must outlive
    // the client.
    return AgentClient([this] { return connectInside(ns, "127.0.0.1", sandbox.ports.control); });
}

std::string TwoHosts::whyUnavailable() {
    if (geteuid() != 0) return "two-host tests make network namespaces, which needs root";
    if (runTool({"ip", "-V"}) != 0) return "two-host tests need ip (iproute2), which is not installed";
    if (runTool({"tc", "-V"}) != 0) return "two-host tests need tc (iproute2), which is not installed";
    return "";
}

TwoHosts::TwoHosts() : near("near"), far("far") {
    // Clears namespaces left over from earlier runs before looking at the new ones.
    NetNamespace::removeOrphans();
    if (!near.ns.made() || !far.ns.made()) {
        problem_ = "could not make the network namespaces " + near.ns.name() + " and " + far.ns.name();
    } else if (!link(near, far, "10.211")) {
        problem_ = "could not link " + near.ns.name() + " and " + far.ns.name();
    }
}

TwoHosts::~TwoHosts() = default;

// A host keeps the address and the end of its first link.
bool TwoHosts::link(Host& a, Host& b, const std::string& net16) {
    std::string addressA, addressB;
    pickAddresses(net16, addressA, addressB);
    // Each end is named after the host it leads to: near holds veth-far.
    const std::string deviceA = "veth-" + b.role, deviceB = "veth-" + a.role;
    const bool linked =
        a.ns.ip({"link", "add", deviceA, "type", "veth", "peer", "name", deviceB, "netns", b.ns.name()}) &&
        a.ns.ip({"addr", "add", addressA + "/30", "dev", deviceA}) &&
        b.ns.ip({"addr", "add", addressB + "/30", "dev", deviceB}) && a.ns.ip({"link", "set", "dev", deviceA, "up"}) &&
        b.ns.ip({"link", "set", "dev", deviceB, "up"});
    for (auto [host, address, device] : {std::tuple{&a, addressA, deviceA}, std::tuple{&b, addressB, deviceB}}) {
        // A second link, such as the one to the relay, leaves near's address and device as they
        // were.
        if (!host->device.empty()) continue;
        host->address = address;
        host->device = device;
    }
    return linked;
}

bool TwoHosts::startAgents() {
    for (AgentHost* host : {&near, &far}) {
        // Both agents can use the same ports, as each namespace has its own. Ports and launcher
        // must be set before the start.
        host->sandbox.useBase(kBase);
        host->sandbox.launchThrough(host->ns.launcher());
        host->agent = host->sandbox.start({"-console"});
    }
    // Waited for only after both are started, so they come up side by side.
    return near.client().waitUntilUp(10000) && far.client().waitUntilUp(10000);
}

bool TwoHosts::setQueue(const std::string& verb, const Host& host, const std::vector<std::string>& tbf) {
    std::vector<std::string> args = {"qdisc", verb, "dev", host.device, "root", "tbf"};
    args.insert(args.end(), tbf.begin(), tbf.end());
    return host.ns.tc(args);
}

QueueCounts TwoHosts::queueCounts(const Host& host) const {
    QueueCounts counts;
    std::string text;
    if (!host.ns.tc({"-s", "qdisc", "show", "dev", host.device}, &text)) return counts;
    const size_t at = text.find(" Sent ");
    if (at != std::string::npos) {
        // From " Sent 1500 bytes 10 pkt (dropped 2" come 10 sent and 2 dropped.
        sscanf(text.c_str() + at, " Sent %*s bytes %lld pkt (dropped %lld", &counts.sentPackets, &counts.dropped);
    }
    return counts;
}

Host* TwoHosts::addRelayHost() {
    relay_ = std::make_unique<Host>("relay");
    if (!relay_->ns.made() || !link(near, *relay_, "10.212")) return nullptr;
    return relay_.get();
}

std::vector<std::string> TwoHosts::addressesNobodyHolds(const Host& host) {
    int base = 0;
    const std::string prefix = blockOf("10.213", 8, base);
    // In a /29 the host takes the first usable address; the next five stay unassigned, and the
    // eighth is broadcast.
    if (!host.ns.ip({"addr", "add", prefix + std::to_string(base + 1) + "/29", "dev", host.device})) return {};
    std::vector<std::string> nobody;
    for (int i = 2; i <= 6; ++i) nobody.push_back(prefix + std::to_string(base + i));
    return nobody;
}

void TwoHostsTest::SetUp() {
    const std::string why = TwoHosts::whyUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    hosts = std::make_unique<TwoHosts>();
    // A system that cannot make the namespace skips the test, while a later problem, such as a
    // failed link, fails it.
    if (!hosts->near.ns.made()) GTEST_SKIP() << hosts->problem();
    ASSERT_EQ(hosts->problem(), "");
}
