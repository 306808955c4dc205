/*
 * Gives IPv4 sockets Winsock manners on top of the POSIX calls: a failure returns SOCKET_ERROR and
 * leaves a Winsock number, translated from errno, in a variable of the calling thread. Descriptors
 * from sockSocket and sockAccept enter a shared table, and sockClose takes them out again.
 * wsaCleanup raises a flag and shuts down whatever the table holds, which wakes the threads
 * blocked there; calls that open, connect or transfer look at the flag first. After a cleanup,
 * wsaStartup has to run before new sockets can be opened.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/deadline.h"
#include "platform/threads.h"

namespace {

// Every open socket, so that the process-wide shutdown can reach them. A
// socket leaves the table before it is closed, under the table's lock, so
// shutdown never touches a reused descriptor. One flag per descriptor keeps
// the lock short: the web server's threads all pass through it.
class SocketTable {
public:
    // The caller holds tableMutex, since growing moves the array. Descriptor 10 in an empty table
    // makes 84 entries, so numbers up to 83 then need no further growth. New entries start at 0,
    // meaning not open.
    void add(int fd) {
        if (static_cast<size_t>(fd) >= live.size()) live.resize(static_cast<size_t>(fd) * 2 + 64, 0);
        live[static_cast<size_t>(fd)] = 1;
    }
    // False means the number was not in the table, which is how sockClose turns a repeated close
    // into an error instead of closing a descriptor that something else may own by then. Called
    // with tableMutex held.
    bool remove(int fd) {
        if (fd < 0 || static_cast<size_t>(fd) >= live.size() || !live[static_cast<size_t>(fd)]) return false;
        live[static_cast<size_t>(fd)] = 0;
        return true;
    }
    // Runs the action in ascending order of descriptor. The caller holds tableMutex throughout,
    // and the action must not add or remove sockets.
    template <typename Action>
    void forEach(Action action) const {
        for (size_t fd = 0; fd < live.size(); ++fd) {
            if (live[fd]) action(static_cast<int>(fd));
        }
    }

private:
    // Indexed by descriptor, 1 while it is open. The system hands out the lowest free number, so
    // the array stays about as long as the peak of open descriptors.
    std::vector<unsigned char> live;
};

// Guards the table and every change of shutDown. Because both change under one lock, a new socket
// is either in the table before wsaCleanup walks it or its creator sees the flag.
std::mutex tableMutex;
// Never destroyed: a thread still running at exit closes its sockets after
// the statics have gone.
SocketTable& liveSockets = *new SocketTable;
std::atomic<bool> shutDown{false};

// Success does not reset it, so it means something only right after a call that failed on the same
// thread.
thread_local int lastError = 0;

// SOCKET_ERROR and INVALID_SOCKET are both -1, so this also serves the functions that return a
// SOCKET.
int fail(int code) {
    lastError = code;
    return SOCKET_ERROR;
}

// Call it straight after the failed system call: anything in between may overwrite errno.
int failErrno() { return fail(wsaErrorFromErrno(errno)); }

// Receive and send time-outs show up as EAGAIN; Winsock calls them time-outs.
int failIo() { return fail(errno == EAGAIN || errno == EWOULDBLOCK ? WSAETIMEDOUT : wsaErrorFromErrno(errno)); }

// Read on every call of the packet loops, so no lock: a call that slips past
// it still fails at once, because the shutdown has already reached its socket.
bool shutDownNow() { return shutDown.load(); }

}  // namespace

// EWOULDBLOCK has no case because it equals EAGAIN on Linux. A closed descriptor (EBADF) and a
// descriptor that is no socket both give WSAENOTSOCK, and an errno not listed gives WSAEINVAL.
int wsaErrorFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAENOTSOCK;
        case EACCES: case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: case ENFILE: return WSAEMFILE;
        case EAGAIN: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEINPROGRESS;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: case EPIPE: return WSAECONNRESET;
        case ENOBUFS: case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTDOWN: return WSAEHOSTDOWN;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return WSAEINVAL;
    }
}

int wsaStartup() {
    // Sends use MSG_NOSIGNAL; ignoring SIGPIPE also covers anything else.
    signal(SIGPIPE, SIG_IGN);
    std::lock_guard<std::mutex> lock(tableMutex);
    // Opening works again from here. Sockets that an earlier wsaCleanup shut down stay dead, and
    // stay in the table until their owners close them.
    shutDown = false;
    return 0;
}

// Shuts the sockets down but does not close them: the descriptors still belong to their threads,
// which must call sockClose. A close here would free numbers that those threads go on using.
// Results are ignored, since a socket without a connection reports ENOTCONN.
void wsaCleanup() {
    std::lock_guard<std::mutex> lock(tableMutex);
    shutDown = true;
    liveSockets.forEach([](int fd) { shutdown(fd, SHUT_RDWR); });
}

bool wsaIsShutDown() { return shutDownNow(); }

int wsaGetLastError() { return lastError; }
void wsaSetLastError(int code) { lastError = code; }

SOCKET sockSocket(bool udp) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    // Close-on-exec from birth: setting it later would leave a moment in which a program started
    // by another thread inherits the socket.
    int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return failErrno();
    std::lock_guard<std::mutex> lock(tableMutex);
    // The shutdown may have run since the first check. It could not reach this descriptor, which
    // was not in the table yet, so the socket has to go here.
    if (shutDown) {
        close(fd);
        return fail(WSANOTINITIALISED);
    }
    liveSockets.add(fd);
    return fd;
}

// The number leaves the table first, and the close itself runs outside the lock so that a slow one
// does not hold up other threads.
int sockClose(SOCKET s) {
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (!liveSockets.remove(s)) return fail(WSAENOTSOCK);
    }
    // On Linux an interrupted close has already released the descriptor. Trying again could close
    // one that another thread has just been given.
    if (close(s) != 0 && errno != EINTR) return failErrno();
    return 0;
}

int sockBind(SOCKET s, const sockaddr_in& addr) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return failErrno();
    return 0;
}

int sockListen(SOCKET s, int backlog) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    // Winsock refuses a connection at once when the queue is full; here it is
    // dropped without a word and the client waits a second or more to try
    // again. So the queue is never shorter than the system allows.
    if (backlog < SOMAXCONN) backlog = SOMAXCONN;
    if (listen(s, backlog) != 0) return failErrno();
    return 0;
}

// The peer may be null, and it is written only on success. The caller owns the new descriptor and
// ends it with sockClose.
SOCKET sockAccept(SOCKET s, sockaddr_in* peer) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int fd = stoppable([&] { return accept4(s, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC); });
    if (fd < 0) return failErrno();
    std::lock_guard<std::mutex> lock(tableMutex);
    // Same race as in sockSocket: a connection accepted during the shutdown is not in the table,
    // so nothing else would end it.
    if (shutDown) {
        close(fd);
        return fail(WSANOTINITIALISED);
    }
    liveSockets.add(fd);
    if (peer) *peer = from;
    return fd;
}

int sockConnect(SOCKET s, const sockaddr_in& addr) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    if (stoppable([&] { return connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr); }) != 0) {
        return failErrno();
    }
    return 0;
}

int sockConnectTimed(SOCKET s, const sockaddr_in& addr, int timeoutMs) {
    if (sockConnectStart(s, addr) == 0) return 0;
    // Any other error is final: sockConnectStart has recorded it and made the socket blocking
    // again. Only WSAEWOULDBLOCK leaves an attempt for sockConnectFinish to settle.
    if (wsaGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
    return sockConnectFinish(s, timeoutMs);
}

int sockConnectStart(SOCKET s, const sockaddr_in& addr) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    if (sockSetNonBlocking(s, true) != 0) return SOCKET_ERROR;
    // Keeps errno before sockSetNonBlocking can overwrite it. While the connect is in progress the
    // socket stays non-blocking, and sockConnectFinish puts that right.
    const int err = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    if (err == EINPROGRESS) return fail(WSAEWOULDBLOCK);
    sockSetNonBlocking(s, false);
    return err == 0 ? 0 : fail(wsaErrorFromErrno(err));
}

// Settles the attempt for good. A timeoutMs of 0 or less looks once, and an attempt still under
// way then counts as timed out and is abandoned, so this can't be used to ask repeatedly.
int sockConnectFinish(SOCKET s, int timeoutMs) {
    pollfd p{s, POLLOUT, 0};
    const int ready = stoppable([&] { return poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs); });
    // A socket turns writable when its connect ends, well or badly, so a positive result proves
    // nothing yet. SO_ERROR holds the outcome: 0 when connected, or for example ECONNREFUSED,
    // which is returned as WSAECONNREFUSED.
    int err = ready == 0 ? ETIMEDOUT : ready < 0 ? errno : 0;
    socklen_t length = sizeof err;
    if (ready > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    if (ready == 0) {
        // Left alone, the system would go on trying, and a send would wait for
        // it: given up, the socket fails at once instead.
        sockaddr none{};
        none.sa_family = AF_UNSPEC;
        connect(s, &none, sizeof none);
    }
    sockSetNonBlocking(s, false);
    // The process-wide shutdown ends a connect under way as well.
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    return err == 0 ? 0 : fail(wsaErrorFromErrno(err));
}

// With a positive len, 0 from a stream means that the peer has ended its side.
int sockRecv(SOCKET s, void* buf, int len) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    ssize_t n = stoppable([&] { return recv(s, buf, len < 0 ? 0 : len, 0); });
    if (n < 0) return failIo();
    return static_cast<int>(n);
}

int sockRecvNow(SOCKET s, void* buf, int len) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    ssize_t n = recv(s, buf, len < 0 ? 0 : len, MSG_DONTWAIT);
    // Not failIo: nothing was waited for, so EAGAIN has to stay WSAEWOULDBLOCK here and not become
    // a time-out.
    if (n < 0) return failErrno();
    return static_cast<int>(n);
}

int sockHasBytes(SOCKET s) {
    char first;
    ssize_t n = recv(s, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return failErrno();
    return n > 0 ? 1 : 0;
}

// May send fewer bytes than asked; sockSendAll is the one that goes on with the rest.
int sockSend(SOCKET s, const void* buf, int len) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    ssize_t n = stoppable([&] { return send(s, buf, len < 0 ? 0 : len, MSG_NOSIGNAL); });
    if (n < 0) return failIo();
    return static_cast<int>(n);
}

int sockSendDatagram(SOCKET s, const void* buf, int len) {
    const int sent = sockSend(s, buf, len);
    // One repeat is enough for a stale refusal, because reporting that error also cleared it from
    // the socket. A second refusal goes to the caller.
    if (sent >= 0 || wsaGetLastError() != WSAECONNREFUSED) return sent;
    return sockSend(s, buf, len);
}

// If 6 of 10 bytes go out, the next round sends 4 from offset 6. After a failure the count already
// sent is lost, so the caller can't resume the stream. A len of 0 or less returns 0 without
// touching the socket.
int sockSendAll(SOCKET s, const void* buf, int len) {
    const char* bytes = static_cast<const char*>(buf);
    int sent = 0;
    while (sent < len) {
        int n = sockSend(s, bytes + sent, len - sent);
        if (n <= 0) return SOCKET_ERROR;
        sent += n;
    }
    return sent;
}

int sockRecvFrom(SOCKET s, void* buf, int len, sockaddr_in* from) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    sockaddr_in source{};
    socklen_t length = sizeof source;
    ssize_t n = stoppable(
        [&] { return recvfrom(s, buf, len < 0 ? 0 : len, MSG_TRUNC, reinterpret_cast<sockaddr*>(&source), &length); });
    if (n < 0) return failIo();
    if (from) *from = source;
    // MSG_TRUNC makes the system return the datagram's full length. With len 512 and a datagram of
    // 600, n is 600: the first 512 bytes are in buf, the rest is gone, and the sender's address
    // has been filled in all the same.
    if (n > len) return fail(WSAEMSGSIZE);
    return static_cast<int>(n);
}

int sockSendTo(SOCKET s, const void* buf, int len, const sockaddr_in& to) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    ssize_t n = stoppable(
        [&] { return sendto(s, buf, len < 0 ? 0 : len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to); });
    if (n < 0) return failIo();
    return static_cast<int>(n);
}

int sockEnableArrivalTimes(SOCKET s) {
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) return failErrno();
    return 0;
}

int sockRecvFromTimed(SOCKET s, void* buf, int len, sockaddr_in* from, long long* arrivalMicros) {
    if (shutDownNow()) return fail(WSANOTINITIALISED);
    sockaddr_in source{};
    iovec data{buf, static_cast<size_t>(len < 0 ? 0 : len)};
    // Room for one time note with its header and padding, aligned because the CMSG macros read
    // headers in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = stoppable([&] { return recvmsg(s, &message, MSG_TRUNC); });
    if (n < 0) return failIo();
    *arrivalMicros = monotonicMicros();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        // The note is on the wall clock: only its age carries over.
        timespec noted, now;
        // Copied out, since the payload of a control message need not be aligned for a timespec.
        memcpy(&noted, CMSG_DATA(c), sizeof noted);
        clock_gettime(CLOCK_REALTIME, &now);
        // The nanosecond part may be negative and still adds up: noted at 10.9 s and read at 11.1
        // s gives 1000000 - 800000 = 200000 microseconds.
        long long age = (now.tv_sec - noted.tv_sec) * 1000000LL + (now.tv_nsec - noted.tv_nsec) / 1000;
        // An age below zero means the wall clock was set back in between; the time of return then
        // stands.
        if (age > 0) *arrivalMicros -= age;
    }
    if (from) *from = source;
    if (n > len) return fail(WSAEMSGSIZE);
    return static_cast<int>(n);
}

// Has to come before sockBind to have an effect, for instance when a restarted server takes its
// old port again.
int sockSetReuseAddress(SOCKET s, bool on) {
    int value = on ? 1 : 0;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0) return failErrno();
    return 0;
}

namespace {
// 1500 ms becomes 1 s and 500000 microseconds. Zero or less leaves the structure empty, which the
// system takes as no limit. When the time runs out the call fails with EAGAIN, which failIo turns
// into WSAETIMEDOUT.
int setTimeout(SOCKET s, int option, int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    if (setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) != 0) return failErrno();
    return 0;
}
}  // namespace

int sockSetSendTimeout(SOCKET s, int ms) { return setTimeout(s, SO_SNDTIMEO, ms); }
int sockSetRecvTimeout(SOCKET s, int ms) { return setTimeout(s, SO_RCVTIMEO, ms); }

// A size of 0 or less leaves that buffer as it is. If the send size is refused, the receive size
// is not tried.
int sockSetBufferSizes(SOCKET s, int sendBytes, int recvBytes) {
    if (sendBytes > 0 && setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes) != 0) return failErrno();
    if (recvBytes > 0 && setsockopt(s, SOL_SOCKET, SO_RCVBUF, &recvBytes, sizeof recvBytes) != 0) return failErrno();
    return 0;
}

// Code point 46 gives the byte 184. Bits above the sixth are dropped, so 64 counts as 0, and the
// two low bits, used for congestion marks, are sent as 0.
int sockSetDscp(SOCKET s, int dscp) {
    // The code point is the upper six bits of the type-of-service byte.
    int tos = (dscp & 0x3f) << 2;
    if (setsockopt(s, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) return failErrno();
    return 0;
}

// After a bind to port 0 this tells which port the system chose. Address and port are in network
// byte order.
int sockGetSockName(SOCKET s, sockaddr_in* addr) {
    socklen_t length = sizeof *addr;
    if (getsockname(s, reinterpret_cast<sockaddr*>(addr), &length) != 0) return failErrno();
    return 0;
}

int sockGetPeerName(SOCKET s, sockaddr_in* addr) {
    socklen_t length = sizeof *addr;
    if (getpeername(s, reinterpret_cast<sockaddr*>(addr), &length) != 0) return failErrno();
    return 0;
}

int sockShutdownSend(SOCKET s) {
    if (shutdown(s, SHUT_WR) != 0) return failErrno();
    return 0;
}

int sockShutdownReceive(SOCKET s) {
    // A datagram socket that is not connected says so, and is shut down all the same.
    if (shutdown(s, SHUT_RD) != 0 && errno != ENOTCONN) return failErrno();
    return 0;
}

int sockSetDeferAccept(SOCKET s, int seconds) {
    if (setsockopt(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) return failErrno();
    return 0;
}

// Each waiter has its own epoll set on the same listener, and EPOLLEXCLUSIVE keeps a connection
// from waking all the sets. Neither descriptor is owned: the destructor closes only the set, so
// both must outlive the waiter.
ConnectionWaiter::ConnectionWaiter(SOCKET socket, int wakeDescriptor) : listener(socket), wake(wakeDescriptor) {
    waitSet = epoll_create1(EPOLL_CLOEXEC);
    if (waitSet < 0) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    // Every waiter sees the wake, not one of them.
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    // A set with only one of the two would miss the other's events, so a partial one is dropped
    // and wait uses poll.
    if (epoll_ctl(waitSet, EPOLL_CTL_ADD, listener, &event) != 0 ||
        (wake >= 0 && epoll_ctl(waitSet, EPOLL_CTL_ADD, wake, &wakeEvent) != 0)) {
        close(waitSet);
        waitSet = -1;
    }
}

ConnectionWaiter::~ConnectionWaiter() {
    if (waitSet >= 0) close(waitSet);
}

// 1 does not say which descriptor is ready, nor that a connection is still there: another thread
// may have taken it. The wake is level-triggered, so waits keep returning 1 for as long as it
// stays readable.
int ConnectionWaiter::wait(int timeoutMs) {
    if (waitSet < 0) {
        const SOCKET watched[2] = {listener, wake};
        char readable[2];
        // Without a wake descriptor only the first entry is passed on. With both ready the count
        // is 2, which is cut to the promised 1.
        const int ready = sockWaitReadableAny(watched, readable, wake >= 0 ? 2 : 1, timeoutMs);
        return ready > 0 ? 1 : ready;
    }
    epoll_event event{};
    int ready = stoppable([&] { return epoll_wait(waitSet, &event, 1, timeoutMs < 0 ? -1 : timeoutMs); });
    // An interrupted wait looks like a time-out, perhaps an early one, so a caller's loop simply
    // goes round again.
    if (ready < 0) return errno == EINTR ? 0 : failErrno();
    return ready > 0 ? 1 : 0;
}

int sockGetHostName(char* name, int size) {
    if (gethostname(name, size) != 0) return failErrno();
    // A name that was cut short may come without its terminator. The size must be at least 1.
    name[size - 1] = '\0';
    return 0;
}

// Unlike the other calls, a failure returns the lookup error itself, not SOCKET_ERROR; the same
// number becomes the last error. The output is written only on success.
int sockLookupHost(const char* name, in_addr* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        int code;
        switch (rc) {
            case EAI_AGAIN: code = WSATRY_AGAIN; break;
            case EAI_FAIL: code = WSANO_RECOVERY; break;
#ifdef EAI_NODATA
            case EAI_NODATA: code = WSANO_DATA; break;
#endif
#ifdef EAI_ADDRFAMILY
            case EAI_ADDRFAMILY: code = WSANO_DATA; break;
#endif
            case EAI_NONAME: code = WSAHOST_NOT_FOUND; break;
            default: code = WSANO_RECOVERY; break;
        }
        if (result) freeaddrinfo(result);
        lastError = code;
        return code;
    }
    *out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return 0;
}

int sockWaitReadable(SOCKET s, int timeoutMs) {
    pollfd p{s, POLLIN, 0};
    int ready = stoppable([&] { return poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs); });
    if (ready < 0) return failErrno();
    // A hang-up or socket error counts as readable too, so that the caller's next receive reports
    // it.
    return ready > 0 ? 1 : 0;
}

int sockWaitReadableAny(const SOCKET* sockets, char* readable, int count, int timeoutMs) {
    std::vector<pollfd> polled(static_cast<size_t>(count < 0 ? 0 : count));
    for (size_t i = 0; i < polled.size(); ++i) polled[i] = pollfd{sockets[i], POLLIN, 0};
    int ready = stoppable([&] { return poll(polled.data(), polled.size(), timeoutMs < 0 ? -1 : timeoutMs); });
    if (ready < 0) return failErrno();
    // Any event counts, errors and closed descriptors included, so those are not waited on
    // unnoticed. After a failed poll the array is left untouched.
    for (size_t i = 0; i < polled.size(); ++i) readable[i] = polled[i].revents != 0;
    return ready;
}

int sockSetNonBlocking(SOCKET s, bool on) {
    // The flags are read first so that switching this one bit leaves the others as they were.
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) return failErrno();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(s, F_SETFL, flags) != 0) return failErrno();
    return 0;
}

// Takes over the socket: it is closed on every path, and the caller must not use it afterwards.
void sockCloseGently(SOCKET s) {
    // Closing with unread request bytes would reset the connection and could
    // destroy the reply in flight; so then end our side, drain briefly, and
    // close. With nothing unread the close alone ends the connection. The
    // drain has an overall deadline: a client that keeps sending must not
    // hold the connection open.
    char scrap[4096];
    ssize_t n = recv(s, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n > 0) {
        sockShutdownSend(s);
        const Deadline deadline(2000);
        // At most 256 KB is thrown away, counting the first read: after 4096 bytes, 258048 remain.
        // The drain also ends at the deadline, when no data comes within the wait, or when the
        // peer closes.
        int budget = 256 * 1024 - static_cast<int>(n);
        while (budget > 0) {
            if (deadline.passed() || sockWaitReadable(s, deadline.remainingMs(1000)) != 1) break;
            n = recv(s, scrap, sizeof scrap, MSG_DONTWAIT);
            if (n <= 0) break;
            budget -= static_cast<int>(n);
        }
    }
    sockClose(s);
}

std::string sockAddressText(in_addr address) {
    // Formatted by hand: inet_ntop goes through printf, which shows in the
    // cost of every page that names the agent's own address.
    const uint32_t host = ntohl(address.s_addr);
    std::string text;
    text.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (host >> shift) & 0xff;
        if (part >= 100) text += static_cast<char>('0' + part / 100);
        // Tests the whole part, not the tens digit, so that 107 keeps its inner zero: 1, then 10 %
        // 10 = 0, then 7.
        if (part >= 10) text += static_cast<char>('0' + part / 10 % 10);
        text += static_cast<char>('0' + part % 10);
        if (shift > 0) text += '.';
    }
    return text;
}
