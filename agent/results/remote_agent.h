#pragma once
// What this agent knows of another agent: its control port (found by trying
// the candidate ports in order), version and test ports, cached per host text.
#include <netinet/in.h>

#include <initializer_list>
#include <memory>
#include <string>

class Buffer;

class RemoteAgent {
public:
    explicit RemoteAgent(const std::string& host);
    // An agent already known: what a successful query would have left, with
    // the port lines of its status reply (bandwidth, stream, reflector, ...).
    RemoteAgent(const std::string& host, in_addr address, int controlPort, std::initializer_list<int> portLines);

    // Looks the host up once, then asks each candidate port for its status.
    bool queryStatus();
    // ports[index] for 0 to 9; -1 for any other index.
    int getPort(int index) const;
    bool isFound() const { return found; }
    bool isResponding() const { return responding; }
    bool isCompatible() const { return compatible; }
    in_addr getAddress() const { return address; }
    int getControlPort() const { return controlPort; }
    const std::string& getHost() const { return host; }
    const std::string& getVersion() const { return version; }

    static std::shared_ptr<RemoteAgent> find(const std::string& host);
    static void remember(const std::shared_ptr<RemoteAgent>& agent);
    static bool findControlPort(const std::string& host, int& port);
    // "" when the remote agent can be used (port then holds its control port),
    // else an HTML message for the form page (port is then 0).
    static std::string checkRemoteComputer(const std::string& host, int& port);

private:
    void parseStatus(Buffer& reply);

    std::string host;
    std::string version;
    std::string secondLine;
    int controlPort;
    int ports[10] = {};
    bool found = false;
    bool responding = false;
    bool compatible = false;
    in_addr address{};
};
