/*
 * Opens IPv4 sockets, binds or connects them and closes them, keeping the handle in sock. Listen,
 * Connect, ConnectAddr and startConnect store a new handle there and run SetSocketOptions before
 * binding or connecting, so a subclass's options already hold by then; Accept needs an earlier
 * Listen. Creation and bind failures in Listen and Connect throw and a failed connect only warns,
 * while startConnect and finishConnect return error codes. After a failed bind or connect the
 * handle stays in sock until Close or the destructor releases it.
 */
#include "netlib/socket.h"

#include <stdio.h>

#include "netlib/shutdown_state.h"
#include "netlib/socket_addr.h"
#include "netlib/socket_exception.h"
#include "platform/threads.h"

Socket::Socket(bool udp) : udp(udp) {}

Socket::~Socket() {
    NoCancel noCancel;
    try {
        Close();
    } catch (const SocketException&) {
        // Close has printed the failure already; a destructor must not throw.
    }
}

void Socket::createSocket(const char* what) {
    sock = sockSocket(udp);
    FAIL_CHECK(sock == INVALID_SOCKET, true, what);
    SetSocketOptions();
}

void Socket::Listen(int listenPort, const char* bindHost) {
    port = static_cast<unsigned short>(listenPort);
    SocketAddr address(bindHost, listenPort);
    createSocket("socket( domain, type, 0 ) failed");
    // Only TCP: on this platform address reuse would let two UDP sockets share a port.
    if (!udp) sockSetReuseAddress(sock, true);
    FAIL_CHECK(sockBind(sock, address.get()) != 0, true, "bind failed");
    // The chosen port exists only after the bind, so it is read back from the socket, in network
    // byte order.
    if (listenPort == 0) {
        sockaddr_in bound{};
        FAIL_CHECK(sockGetSockName(sock, &bound) != 0, true, "getsockname failed");
        port = ntohs(bound.sin_port);
    }
    if (!udp) FAIL_CHECK(sockListen(sock, 5) != 0, true, "listen failed");
}

int Socket::Accept() {
    for (;;) {
        if (shutdownRequested()) return 0;
        SOCKET accepted = sockAccept(sock, nullptr);
        if (accepted != INVALID_SOCKET) return accepted;
        // An accept that fails once shutdown is requested must yield 0, not -1, so the request is
        // tested again before the error is looked at.
        if (shutdownRequested()) return 0;
        if (wsaGetLastError() != WSAEINTR) return -1;
    }
}

namespace {

sockaddr_in ipv4(in_addr address, int port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(static_cast<uint16_t>(port));
    return target;
}

}  // namespace

void Socket::connectTo(const sockaddr_in& address) {
    int rc = connectTimeoutMs >= 0 ? sockConnectTimed(sock, address, connectTimeoutMs) : sockConnect(sock, address);
    WARN_CHECK(rc != 0, true, "connect failed");
    noteLocalPort();
}

// On failure localPort keeps its earlier value, which is -1 on a fresh object.
void Socket::noteLocalPort() {
    sockaddr_in local{};
    if (sockGetSockName(sock, &local) != 0) {
        WARN_CHECK(true, true, "getsockname failed");
        return;
    }
    localPort = ntohs(local.sin_port);
}

void Socket::Connect(const char* host, int remotePort, const char* bindHost) {
    port = static_cast<unsigned short>(remotePort);
    // The name is looked up first, so a bad name leaves no socket behind.
    SocketAddr address(host, remotePort);
    createSocket("socket(domain, type, 0) failed");
    if (bindHost) {
        // Port 0 fixes only the source address and leaves the source port to the system.
        SocketAddr local(bindHost, 0);
        FAIL_CHECK(sockBind(sock, local.get()) != 0, true, "bind failed");
    }
    connectTo(address.get());
}

void Socket::ConnectAddr(in_addr address, int remotePort) {
    port = static_cast<unsigned short>(remotePort);
    createSocket("socket(domain, type, 0) failed");
    connectTo(ipv4(address, remotePort));
}

int Socket::startConnect(in_addr address, int remotePort) {
    port = static_cast<unsigned short>(remotePort);
    // Not createSocket, which would print and throw: here the caller gets the code.
    sock = sockSocket(udp);
    if (sock == INVALID_SOCKET) return wsaGetLastError();
    SetSocketOptions();
    // A connect still under way also returns here, with WSAEWOULDBLOCK; finishConnect then notes
    // the local port.
    if (sockConnectStart(sock, ipv4(address, remotePort)) != 0) return wsaGetLastError();
    noteLocalPort();
    return 0;
}

int Socket::finishConnect(int timeoutMs) {
    if (sockConnectFinish(sock, timeoutMs) != 0) return wsaGetLastError();
    noteLocalPort();
    return 0;
}

bool Socket::isPortFree(const char* host, int testPort, const char* bindHost) {
    port = static_cast<unsigned short>(testPort);
    SocketAddr target(host, testPort);
    SOCKET probe = sockSocket(udp);
    if (probe == INVALID_SOCKET) return false;
    if (bindHost) {
        SocketAddr local(bindHost, 0);
        if (sockBind(probe, local.get()) != 0) {
            sockClose(probe);
            return false;
        }
    }
    // For TCP a connect that succeeds means something listens there, so the port is taken.
    bool connected = sockConnect(probe, target.get()) == 0;
    sockClose(probe);
    // A datagram connect only records the peer, so every UDP port counts as free.
    return udp ? connected : !connected;
}

void Socket::Close() {
    if (sock == INVALID_SOCKET) return;
    SOCKET s = sock;
    // Cleared before the close, so that after a throw the destructor does not close the same
    // handle again.
    sock = INVALID_SOCKET;
    if (shutdownRequested()) {
        // The sockets were shut down for the process: close quietly.
        sockClose(s);
        return;
    }
    FAIL_CHECK(sockClose(s) != 0, true, "socket close failed");
}

TimeoutSocket::TimeoutSocket(bool udp, int timeoutMs, int dscp) : Socket(udp), timeoutMs(timeoutMs), dscp(dscp) {
    // Zero or less becomes -1, since connectTo would take 0 as a timed connect of 0 ms: 3000 stays
    // 3000, while 0 selects the plain connect.
    connectTimeoutMs = timeoutMs > 0 ? timeoutMs : -1;
}

void TimeoutSocket::SetSocketOptions() {
    // A failure here is only printed, and the socket is used without that option.
    if (sockSetSendTimeout(sock, timeoutMs) != 0) printf("timeout fpr send set failed\n");
    if (sockSetRecvTimeout(sock, timeoutMs) != 0) printf("timeout set for rcv failed\n");
    // Set before connect, so the first packet already carries the code point.
    if (dscp >= 0 && dscp <= 63 && sockSetDscp(sock, dscp) != 0) printf("DSCP %d could not be set\n", dscp);
}
