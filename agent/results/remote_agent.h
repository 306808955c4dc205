#pragma once
// What this agent knows of another agent: its control port (found by trying
// the candidate ports, all at once, the earliest in table order winning),
// version and test ports, cached per host text.
#include <netinet/in.h>

#include <initializer_list>
#include <memory>
#include <string>

class Buffer;

// How the search for a remote agent ended.
enum class Reach {
    Answered,      // an agent took the status request
    NameNotFound,  // the host name could not be looked up
    NoAgent,       // the computer refused the connections: no agent on any candidate port
    NoAnswer,      // nothing came back from the computer at all
};

// The advice that goes with a computer that did not answer.
extern const char* const kCheckPowerAndFirewall;

class RemoteAgent {
public:
    explicit RemoteAgent(const std::string& host);
    // An agent already known: what a successful query would have left, with
    // the port lines of its status reply (bandwidth, stream, reflector, ...).
    RemoteAgent(const std::string& host, in_addr address, int controlPort, std::initializer_list<int> portLines);

    // Looks the host up once, then asks the candidate ports for their status.
    bool queryStatus();
    // ports[index] for 0 to 9; -1 for any other index.
    int getPort(int index) const;
    bool isFound() const { return found; }
    bool isResponding() const { return responding; }
    bool isCompatible() const { return compatible; }
    Reach reach() const;
    in_addr getAddress() const { return address; }
    int getControlPort() const { return controlPort; }
    const std::string& getHost() const { return host; }
    const std::string& getVersion() const { return version; }
    // Same computer, control port and test ports.
    bool sameAs(const RemoteAgent& other) const;

    static std::shared_ptr<RemoteAgent> find(const std::string& host);
    static void remember(const std::shared_ptr<RemoteAgent>& agent);
    // Drops agent from the cache, unless another has taken its place there.
    static void forget(const std::shared_ptr<RemoteAgent>& agent);
    // The agent of host: the cached one, else one searched for now (and
    // cached when it answers; see reach() when it does not). With confirm, a
    // cached agent is first asked for its status on its control port; one
    // that does not answer there is dropped and searched for once more.
    static std::shared_ptr<RemoteAgent> locate(const std::string& host, bool confirm);
    // Reach::Answered with port set to the agent's control port, else why not.
    static Reach findControlPort(const std::string& host, int& port);
    // "" when the remote agent can be used (port then holds its control port),
    // else an HTML message for the form page (port is then 0).
    static std::string checkRemoteComputer(const std::string& host, int& port);

private:
    static std::shared_ptr<RemoteAgent> search(const std::string& host);
    // The agent as it answers on its control port now, or nullptr.
    std::shared_ptr<RemoteAgent> askAgain() const;
    bool askCandidatePorts();
    void takeStatus(int port, Buffer& reply);

    std::string host;
    std::string version;
    std::string secondLine;
    int controlPort;
    int ports[10] = {};
    bool found = false;
    bool responding = false;
    bool compatible = false;
    bool computerAnswered = false;  // some candidate port refused or took a connection
    in_addr address{};
};
