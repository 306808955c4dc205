// The stream a real agent sends when another agent asks for one: this test
// plays the asking agent (a bare startStreamServer request on the control
// port) and receives the stream on a UDP socket of its own, counting what
// arrives against the time limit and the rate asked for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/private_network.h"
#include "shared/wait_until.h"
#include "support/sandbox.h"

namespace {

long long wallMicros() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

uint32_t word(const std::string& packet, size_t index) {
    uint32_t wire;
    memcpy(&wire, packet.data() + 4 * index, 4);
    return ntohl(wire);
}

struct Arrival {
    std::string bytes;
    long long atMicros = 0;  // the kernel's arrival stamp, wall clock
    int tos = -1;
    sockaddr_in from{};
};

// A UDP socket on a loopback address that records every datagram on a thread
// of its own, with the kernel's arrival time and the packet's TOS byte.
class StreamCatcher {
public:
    explicit StreamCatcher(const char* address = "127.0.0.1", int port = 0) {
        s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int size = 8 << 20, on = 1;
        // Room for seconds of the fastest stream, whoever reads when.
        if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        setsockopt(s, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        boundPort = ntohs(a.sin_port);
        reader = std::thread([this] { read(); });
    }
    ~StreamCatcher() {
        stopping = true;
        reader.join();
        close(s);
    }
    int port() const { return boundPort; }
    std::vector<Arrival> arrivals() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
    // True once every datagram that came is recorded: none waits in the
    // socket, none is between the read and the record.
    bool drained() {
        int waiting = 0;
        return ioctl(s, FIONREAD, &waiting) == 0 && waiting == 0 && !reading;
    }

private:
    void read() {
        while (!stopping) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            reading = true;
            char data[4096];
            alignas(cmsghdr) char control[256];
            Arrival arrival;
            iovec io{data, sizeof data};
            msghdr message{};
            message.msg_name = &arrival.from;
            message.msg_namelen = sizeof arrival.from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t n = recvmsg(s, &message, 0);
            if (n < 0) {
                reading = false;
                continue;
            }
            arrival.bytes.assign(data, static_cast<size_t>(n));
            arrival.atMicros = wallMicros();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec t;
                    memcpy(&t, CMSG_DATA(c), sizeof t);
                    arrival.atMicros = t.tv_sec * 1000000LL + t.tv_nsec / 1000;
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
                    arrival.tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(std::move(arrival));
            reading = false;
        }
    }

    int s = -1;
    int boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> reading{false};
    std::mutex mutex;
    std::vector<Arrival> received;
    std::thread reader;
};

// A bare request line, as agents send it, from a loopback address of choice.
std::string askFrom(const char* source, int port, const std::string& page) {
    return httpGetFrom(source, port, "/" + page).raw;
}

std::string ask(int port, const std::string& page, const std::vector<std::string>& headers = {}) {
    return httpGet(port, "/" + page, headers).raw;
}

std::string streamPage(int udpPort, int packetSize, int flowRate, int timeLimit, const std::string& extra = "") {
    return "startStreamServer?port=" + std::to_string(udpPort) + "&packetSize=" + std::to_string(packetSize) +
           "&flowRate=" + std::to_string(flowRate) + "&reportInterval=1&timeLimit=" + std::to_string(timeLimit) + extra;
}

// The id of an accepted request ("<id>\r\nOK\r\n"), else 0.
int acceptedId(const std::string& reply) {
    const size_t end = reply.find("\r\nOK\r\n");
    if (end == std::string::npos || end == 0 || end + 6 != reply.size() || reply[0] == '0') return 0;
    for (size_t i = 0; i < end; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return 0;
    }
    return std::stoi(reply.substr(0, end));
}

std::string resultXml(int controlPort, int id) {
    return httpGet(controlPort, "/results?id=" + std::to_string(id) + "&format=xml").body;
}

bool xmlDone(int controlPort, int id) {
    return resultXml(controlPort, id).find("<done>1</done>") != std::string::npos;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    size_t from = text.find(open);
    if (from == std::string::npos) return "<absent>";
    from += open.size();
    return text.substr(from, text.find(close, from) - from);
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Port-unreachable answers this network has sent so far (Icmp OutDestUnreachs).
long long portUnreachablesSent() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Icmp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value) {
            if (name == "OutDestUnreachs") return std::stoll(value);
        }
    }
    return -1;
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// How far the second half of a stream has drifted from the schedule the first
// half kept, in seconds: a rate off by e drifts e x half the span. Medians,
// because a packet a busy machine held up is late alone (the sender makes it
// up at the next), and the first or last one may be such a packet.
double paceDrift(const std::vector<Arrival>& got, double perSecond) {
    std::vector<double> early, late;
    for (size_t n = 0; n < got.size(); ++n) {
        const double offset = (got[n].atMicros - got[0].atMicros) / 1e6 - n / perSecond;
        (n < got.size() / 2 ? early : late).push_back(offset);
    }
    return median(late) - median(early);
}

TEST(StreamServer, SendsEachStreamAtTheRateAskedUntilItsTimeLimit) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int control = sandbox.ports.control;
    struct Case {
        const char* what;
        int packetSize, flowRate, dscp;
    } cases[] = {
        {"VoIP", 172, 8600, 46},
        {"video", 1000, 250000, -1},
        {"1500 B at 8 Mbit/s", 1500, 1000000, -1},
        {"100 B at 10 Mbit/s", 100, 1250000, 0},
    };
    const int seconds = 2;
    StreamCatcher catchers[4];
    int ids[4];
    const long long asked = wallMicros();
    // All at once: the agent paces each of them on its own.
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        std::string dscp = c.dscp >= 0 ? "&dscp=" + std::to_string(c.dscp) : "";
        ids[i] = acceptedId(ask(control, streamPage(catchers[i].port(), c.packetSize, c.flowRate, seconds, dscp)));
        ASSERT_GT(ids[i], 0) << c.what;
    }
    // Once each has ended, what it sent is on its way to the catcher.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitUntil([&] { return xmlDone(control, ids[i]); }, seconds * 1000 + 15000, 50))
            << cases[i].what << resultXml(control, ids[i]);
        const std::string sent = between(resultXml(control, ids[i]), "<sent>", "</sent>");
        EXPECT_TRUE(waitUntil([&] { return std::to_string(catchers[i].count()) == sent; }, 10000, 10))
            << cases[i].what << ": " << catchers[i].count() << " of " << sent << " arrived";
    }

    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::vector<Arrival> got = catchers[i].arrivals();
        // Every packet due before the limit: time x rate, rounded up.
        const double perSecond = static_cast<double>(c.flowRate) / c.packetSize;
        const long long expected = static_cast<long long>(std::ceil(seconds * perSecond));
        ASSERT_GE(got.size(), 2u);
        EXPECT_LE(std::fabs(static_cast<double>(got.size()) - expected), 0.005 * expected)
            << got.size() << " packets, expected " << expected;

        const std::string fill = got[0].bytes.substr(28);
        long long previousStamp = 0;
        for (size_t n = 0; n < got.size(); ++n) {
            const std::string& p = got[n].bytes;
            ASSERT_EQ(p.size(), static_cast<size_t>(c.packetSize)) << "packet " << n;
            ASSERT_EQ(word(p, 0), 2u);
            ASSERT_EQ(word(p, 1), 0u);
            ASSERT_EQ(word(p, 2), n) << "packets arrive numbered in order, none missing";
            ASSERT_EQ(word(p, 3), 102u);
            const long long stamp = word(p, 4) * 1000000LL + word(p, 5);
            ASSERT_LT(word(p, 5), 1000000u);
            ASSERT_GE(stamp, previousStamp);
            // The system notes a loopback arrival a microsecond or two after
            // the send, and the stamp, a wall reading carried on by the
            // monotonic clock in whole microseconds, may be a microsecond or
            // two ahead: a few microseconds, far less than any packet's spacing.
            ASSERT_LE(stamp, got[n].atMicros + 5) << "stamped before it arrived";
            ASSERT_GT(stamp, got[n].atMicros - 1000000);
            previousStamp = stamp;
            ASSERT_EQ(p.substr(28), fill);
            ASSERT_EQ(got[n].tos, c.dscp > 0 ? c.dscp << 2 : 0);
            ASSERT_EQ(got[n].from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        }
        EXPECT_EQ(word(got[0].bytes, 6), 0u) << "the first packet has no previous send";
        for (char ch : fill) ASSERT_TRUE(ch >= 32 && ch < 127) << "fill text";

        // The pace, from our own arrival stamps: within 0.5 % (and 2 ms).
        const double idealSpan = (got.size() - 1) / perSecond;
        EXPECT_NEAR(paceDrift(got, perSecond), 0.0, (0.005 * idealSpan + 0.002) / 2);
        // The stream ends at its limit, counted from the request.
        EXPECT_LT(got.back().atMicros, asked + seconds * 1000000LL + 100000);

        const std::string xml = resultXml(control, ids[i]);
        EXPECT_NE(xml.find("<done>1</done>"), std::string::npos) << xml;
        EXPECT_EQ(between(xml, "<sent>", "</sent>"), std::to_string(got.size())) << "what it says it sent arrived";
    }
    // Nothing comes after the end (a window in which nothing may arrive).
    size_t counts[4];
    for (int i = 0; i < 4; ++i) counts[i] = catchers[i].count();
    sleepMs(300);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(catchers[i].count(), counts[i]);
}

TEST(StreamServer, SendsOnThroughAPortThatWasClosedAMomentAgo) {
    // Its own network: the port-unreachable answers counted are the stream's.
    SKIP_WITHOUT_PRIVATE_NETWORK();
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int port = freeUdpPort();
    const int seconds = 2;
    const int id = acceptedId(ask(sandbox.ports.control, streamPage(port, 172, 8600, seconds)));
    ASSERT_GT(id, 0);
    // Nothing listens yet, as when an earlier stream's receiver has just
    // closed: the system answers the packets with port-unreachable, and the
    // sender learns of each at its next send.
    // Looked for while the stream runs: the catcher must open before its end.
    ASSERT_TRUE(waitUntil([] { return portUnreachablesSent() >= 3; }, seconds * 1000, 5))
        << "the stream stopped at the first refusal";
    StreamCatcher catcher("127.0.0.1", port);
    // A busy machine may keep the agent from its end a while.
    ASSERT_TRUE(waitUntil([&] { return xmlDone(sandbox.ports.control, id); }, seconds * 1000 + 10000, 50))
        << resultXml(sandbox.ports.control, id) << agent->out();

    // It went on to its limit: every packet due was sent, and all since the
    // port opened arrived, up to the last.
    const std::string xml = resultXml(sandbox.ports.control, id);
    EXPECT_EQ(between(xml, "<sent>", "</sent>"), std::to_string(50 * seconds)) << xml;
    ASSERT_TRUE(waitUntil([&] { return catcher.drained(); }));
    const std::vector<Arrival> got = catcher.arrivals();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(word(got.back().bytes, 2), 50u * seconds - 1);
    EXPECT_EQ(word(got.back().bytes, 2) - word(got.front().bytes, 2) + 1, got.size());
}

TEST(StreamServer, RefusesWhatTheStreamingFormWouldRefuse) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int control = sandbox.ports.control;
    StreamCatcher catcher;
    const std::string port = std::to_string(catcher.port());
    const std::string good = "&packetSize=172&flowRate=8600&reportInterval=1&timeLimit=2";
    const std::vector<std::string> refused = {
        "startStreamServer",
        "startStreamServer?packetSize=172&flowRate=8600&reportInterval=1&timeLimit=2",
        "startStreamServer?port=0" + good,
        "startStreamServer?port=65536" + good,
        "startStreamServer?port=-5" + good,
        "startStreamServer?port=x" + good,
        "startStreamServer?port=" + port + "&packetSize=2001&flowRate=8600&reportInterval=1&timeLimit=2",
        "startStreamServer?port=" + port + "&packetSize=27&flowRate=8600&reportInterval=1&timeLimit=2",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=0&reportInterval=1&timeLimit=2",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=1250001&reportInterval=1&timeLimit=2",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=99999999999999999999&reportInterval=1&timeLimit=2",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=8600&reportInterval=0&timeLimit=2",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=8600&reportInterval=3601&timeLimit=2",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=8600&reportInterval=1&timeLimit=0",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=8600&reportInterval=1&timeLimit=3601",
        "startStreamServer?port=" + port + good + "&dscp=64",
        "startStreamServer?port=" + port + good + "&dscp=-1",
        "startStreamServer?port=" + port + good + "&dscp=ef",
    };
    for (const std::string& page : refused) EXPECT_EQ(ask(control, page), "0\r\n") << page;

    // A browser's headers: a web page may be steering it at whoever runs it.
    const std::vector<std::string> browserHeaders = {
        "Origin: http://example.com", "Referer: http://example.com/page", "Cookie: a=b",
        "Sec-Fetch-Site: cross-site", "sec-fetch-mode: no-cors"};
    for (const std::string& header : browserHeaders) {
        EXPECT_EQ(ask(control, "startStreamServer?port=" + port + good, {header}), "0\r\n") << header;
    }
    sleepMs(300);  // a window in which nothing may arrive
    EXPECT_EQ(catcher.count(), 0u) << "a refused request sent something";

    // The edges of the ranges are accepted.
    const std::vector<std::string> edges = {
        "startStreamServer?port=" + port + "&packetSize=28&flowRate=1&reportInterval=3600&timeLimit=1&dscp=0",
        "startStreamServer?port=" + port + "&packetSize=2000&flowRate=1250000&reportInterval=1&timeLimit=1&dscp=63",
        "startStreamServer?port=" + port + "&packetSize=172&flowRate=8600&reportInterval=1&timeLimit=3600&dscp=",
    };
    for (const std::string& page : edges) EXPECT_GT(acceptedId(ask(control, page)), 0) << page;
}

TEST(StreamServer, CapsTheStreamsOfEachRequesterAndOfTheAgent) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int control = sandbox.ports.control;
    StreamCatcher catcher;
    // A packet every ten seconds for a minute.
    const std::string page = streamPage(catcher.port(), 100, 10, 60);
    const char* requesters[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<int> firstIds;
    for (const char* from : requesters) {
        for (int n = 0; n < 4; ++n) {
            const int id = acceptedId(askFrom(from, control, page));
            ASSERT_GT(id, 0) << from << " stream " << n;
            if (n == 0) firstIds.push_back(id);
        }
        EXPECT_EQ(askFrom(from, control, page), "0\r\n") << from << ": a fifth stream";
    }
    // Sixteen in all: a new requester is refused too.
    EXPECT_EQ(askFrom("127.0.0.5", control, page), "0\r\n");

    // A stream that ends gives its place back.
    EXPECT_EQ(askFrom("127.0.0.1", control, "cancel?id=" + std::to_string(firstIds[0])), "OK\r\n");
    EXPECT_TRUE(waitUntil([&] { return acceptedId(askFrom("127.0.0.1", control, page)) > 0; }, 10000, 20));
}

TEST(StreamServer, OnlyTheRequesterCancelsItsStream) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int control = sandbox.ports.control;
    StreamCatcher mine, theirs("127.0.0.2");
    // Streams of a minute: both still flow when the test looks.
    const int id = acceptedId(askFrom("127.0.0.1", control, streamPage(mine.port(), 172, 8600, 60)));
    const int other = acceptedId(askFrom("127.0.0.2", control, streamPage(theirs.port(), 172, 8600, 60)));
    ASSERT_GT(id, 0);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(waitUntil([&] { return mine.count() > 0 && theirs.count() > 0; })) << "the streams do not flow";
    const std::string cancelMine = "cancel?id=" + std::to_string(id);
    EXPECT_EQ(askFrom("127.0.0.2", control, cancelMine), "FAILED\r\n") << "another address";
    EXPECT_EQ(askFrom("127.0.0.1", control, "cancel?id=" + std::to_string(other)), "FAILED\r\n") << "another's stream";
    EXPECT_EQ(askFrom("127.0.0.1", control, "cancel?id=999"), "FAILED\r\n");
    EXPECT_EQ(ask(control, cancelMine, {"Origin: http://example.com"}), "FAILED\r\n") << "through a browser";
    const size_t before = mine.count();
    EXPECT_TRUE(waitUntil([&] { return mine.count() > before; })) << "a refused cancel stopped the stream";

    EXPECT_EQ(askFrom("127.0.0.1", control, cancelMine), "OK\r\n");
    EXPECT_TRUE(waitUntil([&] { return xmlDone(control, id); }, 10000, 20)) << resultXml(control, id);
    // What it sent before it stopped may still be on its way to the catcher.
    const std::string sent = between(resultXml(control, id), "<sent>", "</sent>");
    EXPECT_TRUE(waitUntil([&] { return std::to_string(mine.count()) == sent; })) << mine.count() << " of " << sent;
    const size_t stopped = mine.count();
    const size_t theirsBefore = theirs.count();
    sleepMs(300);  // a window in which nothing more of it may arrive
    EXPECT_EQ(mine.count(), stopped) << "the stream goes on after the cancel";
    EXPECT_TRUE(waitUntil([&] { return theirs.count() > theirsBefore; })) << "the other stream stopped too";
}

TEST(StreamServer, ShutdownEndsAStreamBeingSent) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    StreamCatcher catcher;
    ASSERT_GT(acceptedId(ask(sandbox.ports.control, streamPage(catcher.port(), 1000, 250000, 60))), 0);
    ASSERT_TRUE(waitUntil([&] { return catcher.count() > 0; })) << "the stream does not flow";
    const auto start = std::chrono::steady_clock::now();
    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(15000)) << agent->out();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    ASSERT_TRUE(waitUntil([&] { return catcher.drained(); }));
    const size_t stopped = catcher.count();
    sleepMs(200);  // a window in which nothing more may arrive
    EXPECT_EQ(catcher.count(), stopped);
    EXPECT_LT(stopped, 250u * 30) << "it went on towards its minute";
}

}  // namespace
