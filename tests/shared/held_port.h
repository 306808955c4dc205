#pragma once
// A port held as another program would hold it, for tests that need one taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket bound to the port on the address, every one by default (a TCP one
// listens); -1 when the port is taken.
inline int holdPort(int port, bool udp, int backlog = 5, in_addr_t address = htonl(INADDR_ANY)) {
    int s = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = address;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (!udp && listen(s, backlog) != 0)) {
        close(s);
        return -1;
    }
    return s;
}
