#pragma once
// An IPv4 socket address made from a host name, a dotted quad or a raw address.
#include <netinet/in.h>

class SocketAddr {
public:
    // No host: the any-address. A host name that cannot be looked up throws SocketException.
    explicit SocketAddr(const char* host = nullptr, int port = 0);
    SocketAddr(const sockaddr* address, size_t length);

    void setHostname(const char* host);
    void setPort(int port);
    const sockaddr_in& get() const { return address; }
    in_addr getIpAddress() const { return address.sin_addr; }
    int getPort() const { return ntohs(address.sin_port); }
    bool isIPv4() const { return !notIPv4; }
    static constexpr int length() { return sizeof(sockaddr_in); }
    void zero();

private:
    sockaddr_in address;
    bool notIPv4 = false;
};
