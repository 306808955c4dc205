#pragma once
// IPv4 TCP and UDP sockets over the platform's socket layer.
#include <netinet/in.h>

#include "platform/sockets.h"

class Socket {
public:
    explicit Socket(bool udp);
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Called right after the system socket is created.
    virtual void SetSocketOptions() {}

    // port 0 lets the system choose; the port field then holds the chosen one.
    void Listen(int port, const char* bindHost = nullptr);
    // The new socket; 0 when the agent is shutting down; -1 when the accept failed.
    int Accept();
    // A failed connection is only a warning: the socket stays unconnected.
    void Connect(const char* host, int port, const char* bindHost = nullptr);
    void ConnectAddr(in_addr address, int port);
    // A connect that goes on while others do: startConnect returns at once
    // with 0 when connected, WSAEWOULDBLOCK while it goes on, else why it
    // failed; finishConnect waits for it at most timeoutMs: 0 once connected,
    // else why not (WSAETIMEDOUT when the time ran out). Neither prints.
    int startConnect(in_addr address, int port);
    int finishConnect(int timeoutMs);
    bool isPortFree(const char* host, int port, const char* bindHost = nullptr);
    void Close();

    SOCKET sock = INVALID_SOCKET;
    unsigned short port = 0;
    bool udp;
    int localPort = -1;

protected:
    // Milliseconds a connect may take; -1: as long as the system's connect.
    int connectTimeoutMs = -1;

private:
    void createSocket(const char* what);
    void connectTo(const sockaddr_in& address);
    void noteLocalPort();
};

// A socket with send and receive time-outs and the DSCP value of its test,
// applied to the socket's packets when it lies in 0 to 63.
class TimeoutSocket : public Socket {
public:
    TimeoutSocket(bool udp, int timeoutMs, int dscp);
    void SetSocketOptions() override;

    int timeoutMs;
    int dscp;
};
