/*
 * Real loopback sockets drive the socket classes and the platform calls beneath them, and failures
 * are checked as Winsock error numbers and as the text printed to stderr. The fixture supplies
 * what the calls depend on across the process: an application whose run event marks the agent as
 * running, and a started socket layer. Tests of stopping set that event or end the layer, and the
 * different answers tell a shutdown from a failure. Calls that block run on a second thread and
 * are waited for with a limit, so a missed wake-up shows as a failed check.
 */
#include "netlib/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "netlib/agent_log.h"
#include "netlib/socket_addr.h"
#include "netlib/socket_exception.h"
#include "ntservice/application.h"
#include "platform/sockets.h"
#include "platform/threads.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const char* const kLoopback = "127.0.0.1";

// The agent counts as shutting down unless an application with a run event exists.
class Sockets : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.Init());
        ASSERT_EQ(wsaStartup(), 0);
    }
    // Some tests end the socket layer with wsaCleanup, after which calls fail as not initialised.
    // Starting it again keeps that from reaching later tests.
    void TearDown() override { wsaStartup(); }

    // A loopback TCP port with nobody on it (just freed by the system).
    int closedPort() {
        // The probe's destructor frees the port on return. Another process could take it
        // afterwards, so the number is only very likely to be unused.
        Socket probe(false);
        probe.Listen(0, kLoopback);
        return probe.port;
    }

    CApplication app;
};

// false when the result is not there within ms.
template <typename T>
bool finishesWithin(std::future<T>& result, int ms) {
    // Waiting does not consume the result, so get() still works afterwards, and 0 ms just asks
    // whether it is there. The destructor of a future from std::async waits for its thread, so a
    // test must wake a blocked call before it leaves.
    return result.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

}  // namespace

TEST_F(Sockets, ListenWithPortZeroTakesTheChosenPort) {
    for (bool udp : {false, true}) {
        Socket s(udp);
        s.Listen(0, kLoopback);
        ASSERT_NE(s.sock, INVALID_SOCKET);
        EXPECT_NE(s.port, 0);
        sockaddr_in bound{};
        // Asks the system for the bound port instead of trusting the member, which must hold the
        // chosen number and not the 0 passed in.
        ASSERT_EQ(sockGetSockName(s.sock, &bound), 0);
        EXPECT_EQ(ntohs(bound.sin_port), s.port) << "udp " << udp;
    }
    int port = closedPort();
    Socket fixed(false);
    fixed.Listen(port, kLoopback);
    EXPECT_EQ(fixed.port, port);
}

TEST_F(Sockets, ListenOnATakenPortThrowsAddressInUse) {
    for (bool udp : {false, true}) {  // UDP too: two sockets never share a port
        Socket first(udp);
        first.Listen(0, kLoopback);
        Socket second(udp);
        CaptureStderr();
        try {
            second.Listen(first.port, kLoopback);
            ADD_FAILURE() << "no exception, udp " << udp;
        } catch (const SocketException& e) {
            EXPECT_EQ(e.getErrorCode(), 10048);
            EXPECT_EQ(e.getMessage(), "Address already in use");
            EXPECT_EQ(e.isError(), 1);
        }
        std::string err = GetCapturedStderr();
        // The report has the failed step with its place in the source in brackets, then an
        // indented line with the error number and its text.
        EXPECT_EQ(err.rfind("Failure test: bind failed (", 0), 0u) << err;
        EXPECT_NE(err.find(")\n\tSocket error 10048:\"Address already in use\"\n"), std::string::npos) << err;
    }
}

TEST_F(Sockets, ConnectAcceptAndTalk) {
    Socket server(false);
    server.Listen(0, kLoopback);
    Socket client(false);
    client.Connect(kLoopback, server.port);
    // After a connect, port is the remote port and localPort the one on this side.
    EXPECT_EQ(client.port, server.port);
    EXPECT_GT(client.localPort, 0);
    int accepted = server.Accept();
    // Descriptors 0 to 2 are the standard streams, and 0 and -1 are Accept's answers for shutdown
    // and failure, so a real connection must be above 2.
    ASSERT_GT(accepted, 2);
    EXPECT_EQ(socketSend(client.sock, "ping", 4), 4);
    char buffer[8] = {};
    EXPECT_EQ(socketRecv(accepted, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "ping");
    client.Close();
    EXPECT_EQ(client.sock, INVALID_SOCKET);
    EXPECT_EQ(socketRecv(accepted, buffer, sizeof buffer), 0);  // the peer's orderly close
    EXPECT_EQ(socketClose(accepted), 0);

    in_addr loopback{};
    inet_pton(AF_INET, kLoopback, &loopback);
    Socket byAddress(false);
    byAddress.ConnectAddr(loopback, server.port);
    EXPECT_GT(byAddress.localPort, 0);
    int second = server.Accept();
    EXPECT_GT(second, 2);
    // Accept returns a plain descriptor with no owner, so the test has to close it.
    socketClose(second);
}

// A refused connect prints a warning and returns normally, with or without a time limit. The
// caller learns of it from the next send, which fails.
TEST_F(Sockets, ConnectToAClosedPortOnlyWarns) {
    int port = closedPort();
    for (bool timed : {false, true}) {
        TimeoutSocket timedSocket(false, 2000, -1);
        Socket plainSocket(false);
        Socket& s = timed ? static_cast<Socket&>(timedSocket) : plainSocket;
        CaptureStderr();
        EXPECT_NO_THROW(s.Connect(kLoopback, port));
        std::string err = GetCapturedStderr();
        EXPECT_EQ(err.rfind("Warning: connect failed (", 0), 0u) << err;
        EXPECT_NE(err.find("\tSocket error 10061:\"Connection refused\"\n"), std::string::npos) << err;
        ASSERT_NE(s.sock, INVALID_SOCKET);  // open and unconnected
        EXPECT_EQ(socketSend(s.sock, "x", 1), -1);
    }
}

TEST_F(Sockets, AConnectThatTimesOutLeavesASocketThatFailsAtOnce) {
    // A listener whose queue of one is full drops further connection requests
    // without a word, as a computer behind a firewall does.
    int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, kLoopback, &address.sin_addr);
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On Linux a backlog of 0 still lets one finished connection wait, and the connect below takes
    // that place.
    ASSERT_EQ(listen(full, 0), 0);
    socklen_t length = sizeof address;
    getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The 1000 ms limit belongs to the connect; the system by itself would go on trying much
    // longer.
    TimeoutSocket s(false, 1000, -1);
    CaptureStderr();
    s.Connect(kLoopback, ntohs(address.sin_port));
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("\tSocket error 10060:\"Connection timed out.\"\n"), std::string::npos) << err;
    // Not left waiting for the connect the system would go on trying.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socketSend(s.sock, "x", 1), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Half the connect limit: enough for a slow machine, yet too short for a send that waits for
    // the pending connect.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 500);
    close(queued);
    close(full);
}

TEST_F(Sockets, IsPortFree) {
    Socket listener(false);
    listener.Listen(0, kLoopback);
    Socket tcp(false);
    // A listening TCP port is reported as taken. The question overwrites the port member with the
    // number asked about but opens nothing on the object itself.
    EXPECT_FALSE(tcp.isPortFree(kLoopback, listener.port));
    EXPECT_EQ(tcp.port, listener.port);
    EXPECT_EQ(tcp.sock, INVALID_SOCKET);  // its own socket is not touched
    EXPECT_TRUE(tcp.isPortFree(kLoopback, closedPort()));
    EXPECT_FALSE(tcp.isPortFree(kLoopback, listener.port, kLoopback));

    Socket udpListener(true);
    udpListener.Listen(0, kLoopback);
    Socket udp(true);
    // For UDP the answer is true for a bound port as well as a free one, so a true here does not
    // promise that Listen will succeed.
    EXPECT_TRUE(udp.isPortFree(kLoopback, udpListener.port));
    EXPECT_TRUE(udp.isPortFree(kLoopback, closedPort()));
}

TEST_F(Sockets, AcceptTellsShutdownFromFailure) {
    Socket notListening(false);
    // Accept on a socket that was not set to listen is a failure, -1, because the agent still
    // counts as running.
    EXPECT_EQ(notListening.Accept(), -1);

    Socket server(false);
    server.Listen(0, kLoopback);
    ASSERT_TRUE(SetEvent(app.runEvent));
    CaptureStderr();
    // With the run event set, Accept returns 0 without waiting for a connection, which lets an
    // accept loop end quietly instead of reporting an error.
    EXPECT_EQ(server.Accept(), 0);
    server.Close();  // quiet while shutting down
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(server.sock, INVALID_SOCKET);
}

TEST_F(Sockets, FailedCloseThrowsExceptInTheDestructor) {
    const SOCKET notOurs = 1 << 20;  // no such descriptor
    Socket s(false);
    s.sock = notOurs;
    CaptureStderr();
    try {
        // The exception must not leave the old number behind: the socket is marked invalid even
        // so, and the destructor then has nothing to close a second time.
        s.Close();
        ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.getErrorCode(), WSAENOTSOCK);
    }
    EXPECT_EQ(s.sock, INVALID_SOCKET);
    {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // process. The failure is only printed.
        Socket dying(false);
        dying.sock = notOurs;
    }
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("Failure test: socket close failed (", 0), 0u) << err;
    // The first message stands at position 0, so a match from position 1 on is the one printed by
    // the destructor.
    EXPECT_NE(err.find("Failure test: socket close failed (", 1), std::string::npos) << err;
}

TEST_F(Sockets, NoApplicationMeansShuttingDown) {
    Socket server(false);
    server.Listen(0, kLoopback);
    {
        CApplication withoutEvents;  // the newest application has no run event
        // The fixture's own event was not set. The answer is still 0, because the newest
        // application decides and this one has no event.
        EXPECT_EQ(server.Accept(), 0);
    }
}

TEST_F(Sockets, SocketAddrForms) {
    // A null host means any local address, the form for listening on all interfaces.
    SocketAddr any(nullptr, 4045);
    EXPECT_EQ(any.get().sin_family, AF_INET);
    EXPECT_EQ(any.get().sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(any.getPort(), 4045);

    SocketAddr quad("10.1.2.3", 80);
    // The address is stored in network order, first octet first, whatever the byte order of the
    // machine.
    const unsigned char expected[4] = {10, 1, 2, 3};
    EXPECT_EQ(memcmp(&quad.get().sin_addr, expected, 4), 0);
    EXPECT_EQ(quad.getPort(), 80);

    SocketAddr named("localhost", 1);
    EXPECT_EQ(named.get().sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    sockaddr_storage other{};
    other.ss_family = AF_INET6;
    SocketAddr foreign(reinterpret_cast<sockaddr*>(&other), sizeof other);
    EXPECT_FALSE(foreign.isIPv4());
    // The storage was zeroed, so a port written into a foreign family's address would show as
    // something other than 0 below.
    foreign.setPort(99);
    EXPECT_EQ(foreign.get().sin_port, 0);  // left alone for another family
}

TEST(SocketAddressText, DottedFormAsInetNtopWritesIt) {
    // The samples mix octets of one, two and three digits, with zeros inside numbers and zeros
    // standing alone.
    for (const char* text : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.200.3.99", "192.168.100.1", "1.20.0.109"}) {
        in_addr address{};
        ASSERT_EQ(inet_pton(AF_INET, text, &address), 1);
        EXPECT_EQ(sockAddressText(address), text);
    }
}

TEST_F(Sockets, UnknownHostThrowsInsteadOfEndingTheProcess) {
    // The top-level name "invalid" is reserved and does not resolve, so the lookup fails on a
    // machine with a network as well as on one without.
    const char* host = "no-such-host.invalid";
    CaptureStderr();
    try {
        SocketAddr address(host, 80);
        ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
        // Which of the four lookup errors appears depends on the resolver, so the range is checked
        // and the text compared with that of the code received.
        EXPECT_GE(e.getErrorCode(), 11001);
        EXPECT_LE(e.getErrorCode(), 11004);
        EXPECT_EQ(e.getMessage(), socketErrorText(e.getErrorCode()));
    }
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("Connecting to server failed: ", 0), 0u) << err;
    EXPECT_NE(err.find(std::string("\n") + host + ": "), std::string::npos) << err;

    Socket s(false);
    CaptureStderr();
    // A failed lookup throws, unlike a refused connect, which only warns.
    EXPECT_THROW(s.Connect(host, 80), SocketException);
    GetCapturedStderr();
    EXPECT_EQ(s.sock, INVALID_SOCKET);  // no socket left behind
}

TEST_F(Sockets, ErrorTexts) {
    EXPECT_STREQ(socketErrorText(10061), "Connection refused");
    EXPECT_STREQ(socketErrorText(0), "No error.");
    EXPECT_STREQ(socketErrorText(10048), "Address already in use");
    EXPECT_STREQ(socketErrorText(10054), "Connection reset by peer");
    EXPECT_STREQ(socketErrorText(10060), "Connection timed out.");
    EXPECT_STREQ(socketErrorText(11001), "Host not found.");
    EXPECT_STREQ(socketErrorText(10093), "Successful WSAStartup not yet performed.");
    EXPECT_STREQ(socketErrorText(12345), "Unknown error");
    EXPECT_STREQ(socketErrorText(-1), "Unknown error");
    // Each of these numbers needs a text of its own; the loop reports the number that falls back
    // to the unknown one.
    const int table[] = {10013, 10048, 10049, 10047, 10037, 10053, 10061, 10054, 10039, 10014, 10064,
                         10065, 10036, 10004, 10022, 10056, 10024, 10040, 10050, 10052, 10051, 10055,
                         10042, 10057, 10038, 10045, 10046, 10067, 10043, 10041, 10058, 10044, 10060,
                         10109, 10035, 11001, 6,     87,    996,   997,   8,     10093, 11004, 11003,
                         10107, 10091, 11002, 10092, 10101, 995,   0};
    for (int code : table) EXPECT_STRNE(socketErrorText(code), "Unknown error") << code;
}

TEST_F(Sockets, ExceptionPrintsToTheAgentLog) {
    // The last argument chooses the word in the printed line: 0 gives warning and 1 gives error.
    SocketException(socketErrorText(10061), 10061, 0).print();
    std::string text = agentLog().text();
    // The log gathers text from the whole process, so only the part from the last "Socket
    // exception" on is compared.
    EXPECT_EQ(text.substr(text.rfind("Socket exception")),
              "Socket exception (warning) Connection refused (Error 10061)\n");
    SocketException("Host not found.", 11001, 1).print();
    text = agentLog().text();
    EXPECT_EQ(text.substr(text.rfind("Socket exception")), "Socket exception (error) Host not found. (Error 11001)\n");
}

TEST_F(Sockets, ChecksPrintAndThrowOnlyWhenAsked) {
    CaptureStderr();
    // The first flag says whether the step failed, and the second whether the last socket error
    // belongs in the report. A step that did not fail prints nothing, even with the second flag
    // set.
    EXPECT_NO_THROW(failCheck(false, true, "bind failed", "f.cpp", 1));
    EXPECT_NO_THROW(failCheck(true, false, "CreateThread failed", "f.cpp", 2));
    // Sets the error that the next warning reports, so the expected line does not depend on
    // earlier calls.
    wsaSetLastError(10061);
    EXPECT_NO_THROW(warnCheck(true, true, "connect failed", "f.cpp", 3));
    EXPECT_NO_THROW(warnCheck(true, false, "getpeername", "f.cpp", 4));
    // "failed" once, whether the caller's text ends with it or not.
    EXPECT_EQ(GetCapturedStderr(),
              "Failure test: CreateThread failed (f.cpp:2)\n"
              "Warning: connect failed (f.cpp:3)\n"
              "\tSocket error 10061:\"Connection refused\"\n"
              "Warning: getpeername failed (f.cpp:4)\n");
}

TEST_F(Sockets, CleanupWakesBlockedAcceptAndReceiveAtOnce) {
    Socket server(false);
    server.Listen(0, kLoopback);
    Socket client(false);
    client.Connect(kLoopback, server.port);
    int accepted = server.Accept();
    ASSERT_GT(accepted, 2);

    auto acceptResult = std::async(std::launch::async, [&] { return server.Accept(); });
    char buffer[16];
    auto recvResult = std::async(std::launch::async, [&] { return socketRecv(accepted, buffer, sizeof buffer); });
    // Time to block in their calls; a call that begins after the cleanup
    // fails at once, which the checks below accept too.
    Sleep(100);
    // Nothing has connected or been sent, so both calls should still be blocked; otherwise the
    // wake-up below would prove nothing.
    EXPECT_FALSE(finishesWithin(acceptResult, 0));
    EXPECT_FALSE(finishesWithin(recvResult, 0));

    SetEvent(app.runEvent);  // the agent's stop sets it before ending the sockets
    wsaCleanup();
    bool woke = finishesWithin(acceptResult, 10000) && finishesWithin(recvResult, 10000);
    if (!woke) {  // do not leave the threads blocked behind a failed test
        shutdown(server.sock, SHUT_RDWR);
        shutdown(accepted, SHUT_RDWR);
    }
    ASSERT_TRUE(woke);
    // The run event was set before the cleanup, so Accept answers 0 for shutdown. Without the
    // event the same wake-up gives -1, as a later test shows.
    EXPECT_EQ(acceptResult.get(), 0);
    EXPECT_LE(recvResult.get(), 0);

    // Later calls fail at once.
    EXPECT_EQ(socketRecv(accepted, buffer, sizeof buffer), -1);
    EXPECT_EQ(wsaGetLastError(), WSANOTINITIALISED);
    // Clears the shutdown, so that the Listen below fails only because the socket layer has ended.
    ResetEvent(app.runEvent);
    Socket late(false);
    CaptureStderr();
    try {
        late.Listen(0, kLoopback);
        ADD_FAILURE() << "no exception";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.getErrorCode(), 10093);
    }
    GetCapturedStderr();
    // The cleanup woke the call on this descriptor but left it to the test to close.
    socketClose(accepted);
}

TEST_F(Sockets, ConnectionWaiterWithoutATimeLimitEndsAtAConnectionItsWakeOrTheSocketsShutdown) {
    Socket server(false);
    server.Listen(0, kLoopback);
    HANDLE wake = CreateEvent(true, false);
    const EventDescriptor wakeDescriptor(wake);
    ConnectionWaiter waiter(server.sock, wakeDescriptor.get());
    // A limit of 0 only looks: 0 means nothing has happened yet. With -1 the wait has no limit.
    EXPECT_EQ(waiter.wait(0), 0);
    auto waitForever = [&] { return std::async(std::launch::async, [&] { return waiter.wait(-1); }); };

    auto woken = waitForever();
    EXPECT_FALSE(finishesWithin(woken, 200));
    SetEvent(wake);
    ASSERT_TRUE(finishesWithin(woken, 10000));
    // A wake, a connection and a shutdown all answer 1, so the caller has to find out for itself
    // which one ended the wait.
    EXPECT_EQ(woken.get(), 1);
    // The event stays set until it is reset, and left set it would end the next wait at once.
    ResetEvent(wake);

    auto connected = waitForever();
    Socket client(false);
    client.Connect(kLoopback, server.port);
    ASSERT_TRUE(finishesWithin(connected, 10000));
    EXPECT_EQ(connected.get(), 1);
    // Takes the connection off the queue; left pending, it would end the next wait at once and
    // hide whether the shutdown does.
    socketClose(server.Accept());

    auto stopped = waitForever();
    EXPECT_FALSE(finishesWithin(stopped, 100));
    EXPECT_EQ(sockShutdownReceive(server.sock), 0);
    ASSERT_TRUE(finishesWithin(stopped, 10000));
    EXPECT_EQ(stopped.get(), 1);
    CloseHandle(wake);
}

TEST_F(Sockets, ShutdownOfTheReceivingSideWakesABlockedDatagramReceive) {
    Socket socket(true);
    socket.Listen(0, kLoopback);
    char buffer[16];
    auto received = std::async(std::launch::async, [&] { return sockRecvFrom(socket.sock, buffer, sizeof buffer, nullptr); });
    EXPECT_FALSE(finishesWithin(received, 100));
    EXPECT_EQ(sockShutdownReceive(socket.sock), 0) << "not connected, and shut down all the same";
    ASSERT_TRUE(finishesWithin(received, 10000));
    // The woken receive returns 0, the same as for an empty datagram, so a receive loop needs
    // another sign to know that it should stop.
    EXPECT_EQ(received.get(), 0);
}

TEST_F(Sockets, CleanupWithoutShutdownEventMakesAcceptFail) {
    Socket server(false);
    server.Listen(0, kLoopback);
    auto acceptResult = std::async(std::launch::async, [&] { return server.Accept(); });
    // Time to block in the accept; one that begins after the cleanup fails the same way.
    Sleep(50);
    wsaCleanup();
    bool woke = finishesWithin(acceptResult, 10000);
    if (!woke) shutdown(server.sock, SHUT_RDWR);
    ASSERT_TRUE(woke);
    // The run event is not set here, so the ended accept counts as a failure and not as a
    // shutdown.
    EXPECT_EQ(acceptResult.get(), -1);
}

TEST_F(Sockets, DatagramLargerThanTheBufferIsMessageSize) {
    // The 2000 ms limit makes a lost datagram fail the test instead of blocking it.
    TimeoutSocket receiver(true, 2000, -1);
    receiver.Listen(0, kLoopback);
    Socket sender(true);
    sender.Connect(kLoopback, receiver.port);
    const std::string big(100, 'b');
    ASSERT_EQ(socketSend(sender.sock, big.data(), static_cast<int>(big.size())), 100);
    ASSERT_EQ(socketSend(sender.sock, "fits", 4), 4);

    char buffer[10];
    sockaddr_in from{};
    // Of the 100 bytes only 10 fit. The call reports an error instead of a cut-off datagram, but
    // still fills in the sender's address.
    EXPECT_EQ(sockRecvFrom(receiver.sock, buffer, sizeof buffer, &from), -1);
    EXPECT_EQ(wsaGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(ntohs(from.sin_port), sender.localPort);
    // The rest of the large datagram is discarded with it, so the next receive starts at the
    // following one.
    EXPECT_EQ(sockRecvFrom(receiver.sock, buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(std::string(buffer, 4), "fits");
}

TEST_F(Sockets, ReceiveTimeOutIs10060) {
    TimeoutSocket s(true, 100, 46);
    s.Listen(0, kLoopback);
    EXPECT_EQ(s.dscp, 46);
    char buffer[8];
    long long start = monotonicMs();
    EXPECT_EQ(socketRecv(s.sock, buffer, sizeof buffer), -1);
    EXPECT_EQ(wsaGetLastError(), 10060);
    // The lower bound is 80 ms for a limit of 100 ms, which leaves room for timer and clock
    // rounding while still proving that the call waited.
    EXPECT_GE(monotonicMs() - start, 80);
    EXPECT_EQ(sockRecvFrom(s.sock, buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(wsaGetLastError(), 10060);
}
