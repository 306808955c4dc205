#pragma once
// The socket library stand-in: IPv4 sockets with Winsock error numbers and a
// process-wide shutdown that wakes every blocked call at once.
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Winsock error numbers used by the socket layer and its messages.
enum WsaError {
    WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022,
    WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037,
    WSAENOTSOCK = 10038, WSAEDESTADDRREQ = 10039, WSAEMSGSIZE = 10040, WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042, WSAEPROTONOSUPPORT = 10043, WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045, WSAEPFNOSUPPORT = 10046, WSAEAFNOSUPPORT = 10047, WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049, WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAENETRESET = 10052,
    WSAECONNABORTED = 10053, WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056,
    WSAENOTCONN = 10057, WSAESHUTDOWN = 10058, WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064, WSAEHOSTUNREACH = 10065, WSAEPROCLIM = 10067, WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001, WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004,
};

// Start-up and process-wide shutdown. After wsaCleanup every blocked accept,
// receive and send returns, and later calls fail with WSANOTINITIALISED.
int wsaStartup();
void wsaCleanup();
bool wsaIsShutDown();

// The calling thread's last socket error (a Winsock number).
int wsaGetLastError();
void wsaSetLastError(int code);
int wsaErrorFromErrno(int err);
// An accept that failed for lack of descriptors or memory: retrying at once
// would spin while they stay taken.
inline bool wsaIsOutOfResources(int code) { return code == WSAEMFILE || code == WSAENOBUFS; }

SOCKET sockSocket(bool udp);
int sockClose(SOCKET s);
int sockBind(SOCKET s, const sockaddr_in& addr);
int sockListen(SOCKET s, int backlog);
SOCKET sockAccept(SOCKET s, sockaddr_in* peer);
int sockConnect(SOCKET s, const sockaddr_in& addr);
// Connect that gives up after timeoutMs (a peer that drops packets).
int sockConnectTimed(SOCKET s, const sockaddr_in& addr, int timeoutMs);
// A connect that goes on in the background, so that many can run at once:
// 0 when it is done already, else SOCKET_ERROR, with WSAEWOULDBLOCK while it
// goes on. sockConnectFinish then waits for it, at most timeoutMs (0: only
// looks): 0 once connected, else SOCKET_ERROR (WSAETIMEDOUT when the time ran
// out). Either way the socket blocks again afterwards.
int sockConnectStart(SOCKET s, const sockaddr_in& addr);
int sockConnectFinish(SOCKET s, int timeoutMs);
int sockRecv(SOCKET s, void* buf, int len);
// Takes what has arrived without waiting: WSAEWOULDBLOCK when nothing has.
int sockRecvNow(SOCKET s, void* buf, int len);
// Whether a connection has bytes to read, without taking them or waiting: 1
// when it has, 0 when it ended first, SOCKET_ERROR when it failed or nothing
// has arrived yet (WSAEWOULDBLOCK).
int sockHasBytes(SOCKET s);
int sockSend(SOCKET s, const void* buf, int len);
// One datagram on a connected UDP socket. A port-unreachable answer to an
// earlier datagram is reported on the next send, which then sends nothing:
// that send is made again. WSAECONNREFUSED even so only says that the peer's
// port was closed a moment ago, not that this datagram failed for good.
int sockSendDatagram(SOCKET s, const void* buf, int len);
// Loops until every byte is out or the socket fails: the byte count, or -1.
int sockSendAll(SOCKET s, const void* buf, int len);
// A datagram longer than len fails with WSAEMSGSIZE.
int sockRecvFrom(SOCKET s, void* buf, int len, sockaddr_in* from);
int sockSendTo(SOCKET s, const void* buf, int len, const sockaddr_in& to);
// Asks the system to note the wall-clock time at which each datagram arrives.
int sockEnableArrivalTimes(SOCKET s);
// sockRecvFrom that also tells when the datagram arrived, on the monotonicMicros
// clock: the system's note when it made one, else the time the call returns.
int sockRecvFromTimed(SOCKET s, void* buf, int len, sockaddr_in* from, long long* arrivalMicros);
int sockSetReuseAddress(SOCKET s, bool on);
int sockSetSendTimeout(SOCKET s, int ms);
int sockSetRecvTimeout(SOCKET s, int ms);
int sockSetBufferSizes(SOCKET s, int sendBytes, int recvBytes);
// Marks outgoing IPv4 packets with a DiffServ code point (0 to 63).
int sockSetDscp(SOCKET s, int dscp);
int sockGetSockName(SOCKET s, sockaddr_in* addr);
int sockGetPeerName(SOCKET s, sockaddr_in* addr);
// Ends our sending direction only: the peer reads what was sent and then the
// end of the stream; this side can still receive.
int sockShutdownSend(SOCKET s);
// Ends our receiving direction: a receive, accept or wait for the socket that
// is blocked returns at once, and later ones find nothing. So one socket's
// thread is stopped without the process-wide shutdown.
int sockShutdownReceive(SOCKET s);

// 1 when data (or the peer's close) can be read, 0 after timeoutMs (< 0: no
// limit), -1 on failure.
int sockWaitReadable(SOCKET s, int timeoutMs);
// The same for several sockets (or other descriptors): how many can be read
// (readable[i] is then non-zero), 0 after timeoutMs, -1 on failure.
int sockWaitReadableAny(const SOCKET* sockets, char* readable, int count, int timeoutMs);
// Calls on a non-blocking socket fail with WSAEWOULDBLOCK instead of waiting.
int sockSetNonBlocking(SOCKET s, bool on);
// Sends our end of the stream, lets the peer read it all, then closes.
void sockCloseGently(SOCKET s);

// A listening socket hands out a connection once its first bytes (or its
// end) have arrived, or after about that many seconds without them.
int sockSetDeferAccept(SOCKET s, int seconds);

// Waits for connections on a listening socket, together with other threads
// that each have a waiter of their own: a connection wakes one of them, not
// all, and none of them waits inside the listening socket itself, where
// many waiting threads would fight over it at every connection. A readable
// wake descriptor (an EventDescriptor, say) ends every wait at once.
class ConnectionWaiter {
public:
    explicit ConnectionWaiter(SOCKET listener, int wakeDescriptor = -1);
    ~ConnectionWaiter();
    ConnectionWaiter(const ConnectionWaiter&) = delete;
    ConnectionWaiter& operator=(const ConnectionWaiter&) = delete;

    // 1 when a connection may be waiting (or the socket was shut down, or the
    // wake descriptor is readable), 0 after timeoutMs (< 0: no limit)
    // without one, -1 on failure.
    int wait(int timeoutMs);

private:
    SOCKET listener;
    int wake;
    int waitSet = -1;  // without one (out of descriptors) the wait falls back to poll
};

// This computer's host name; 0 on success.
int sockGetHostName(char* name, int size);
// IPv4 lookup through getaddrinfo: 0 and the first address, or a WSA lookup error.
int sockLookupHost(const char* name, in_addr* out);
// The dotted form of an IPv4 address (inet_ntoa, without its shared buffer).
std::string sockAddressText(in_addr address);
