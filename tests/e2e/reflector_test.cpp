// The packet reflector of a running agent, reached by probes of the test's
// own, written from the wire format alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

using Packet = std::vector<unsigned char>;

void putWord(Packet& p, int index, uint32_t value) {
    uint32_t wire = htonl(value);
    memcpy(p.data() + 4 * index, &wire, 4);
}

// All ones for a word the datagram does not reach.
uint32_t getWord(const Packet& p, int index) {
    if (p.size() < static_cast<size_t>(4 * index + 4)) return 0xFFFFFFFFu;
    uint32_t wire;
    memcpy(&wire, p.data() + 4 * index, 4);
    return ntohl(wire);
}

// A probe as the response-time test sends it, numbered by sequence.
Packet probe(size_t length, uint32_t sequence) {
    Packet p(length < 52 ? 52 : length);
    for (size_t i = 52; i < p.size(); ++i) p[i] = static_cast<unsigned char>('a' + i % 26);
    putWord(p, 0, 2);
    putWord(p, 2, sequence);
    putWord(p, 3, 101);
    putWord(p, 4, 0x46696c6c);
    timeval now;
    gettimeofday(&now, nullptr);
    putWord(p, 5, static_cast<uint32_t>(now.tv_sec));
    putWord(p, 6, static_cast<uint32_t>(now.tv_usec));
    p.resize(length);
    return p;
}

class UdpClient {
public:
    explicit UdpClient(int reflectorPort) {
        s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(reflectorPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ~UdpClient() { close(s); }
    void send(const Packet& p) { ::send(s, p.data(), p.size(), 0); }
    // The next datagram, or an empty one after timeoutMs.
    Packet receive(int timeoutMs) {
        pollfd wait{s, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) != 1) return {};
        Packet p(4096);
        ssize_t n = recv(s, p.data(), p.size(), 0);
        p.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return p;
    }

private:
    int s;
};

TEST(Reflector, AProbeComesBackWithTwoOrderedStampsAndOtherwiseUnchanged) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    UdpClient client(sandbox.ports.reflector);
    for (size_t length : {52u, 100u, 1500u, 2000u}) {
        SCOPED_TRACE(length);
        Packet sent = probe(length, static_cast<uint32_t>(length));
        timeval before;
        gettimeofday(&before, nullptr);
        client.send(sent);
        Packet back = client.receive(3000);
        ASSERT_EQ(back.size(), length) << agent->err();
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 28, sent.begin()));
        EXPECT_TRUE(std::equal(back.begin() + 44, back.end(), sent.begin() + 44));
        const double received = getWord(back, 7) + getWord(back, 8) / 1e6;
        const double left = getWord(back, 9) + getWord(back, 10) / 1e6;
        EXPECT_LT(getWord(back, 8), 1000000u);
        EXPECT_LT(getWord(back, 10), 1000000u);
        EXPECT_LE(received, left);
        EXPECT_LT(left - received, 0.5);
        EXPECT_NEAR(received, before.tv_sec + before.tv_usec / 1e6, 2.0);
    }
}

TEST(Reflector, OnlyWhatLooksLikeAProbeIsAnswered) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    UdpClient client(sandbox.ports.reflector);
    // Each refused datagram carries its own sequence number; a good probe
    // sent last must be the only answer, as answers keep the order of arrival.
    std::vector<Packet> refused;
    refused.push_back(probe(51, 1));    // too short for the header
    refused.push_back(probe(2001, 2));  // longer than the reflector takes
    Packet wrongFirst = probe(100, 3);
    putWord(wrongFirst, 0, 3);
    refused.push_back(wrongFirst);
    Packet wrongMode = probe(100, 4);
    putWord(wrongMode, 3, 102);
    refused.push_back(wrongMode);
    for (int word = 7; word <= 10; ++word) {
        Packet reflected = probe(100, static_cast<uint32_t>(10 + word));  // already stamped: never twice
        putWord(reflected, word, 1);
        refused.push_back(reflected);
    }
    for (const Packet& p : refused) client.send(p);
    client.send(probe(100, 99));
    Packet back = client.receive(3000);
    ASSERT_EQ(back.size(), 100u);
    EXPECT_EQ(getWord(back, 2), 99u);
    EXPECT_TRUE(client.receive(300).empty());
    // The over-long one was refused with the socket error line.
    EXPECT_NE(agent->err().find("\tSocket error 10040:\"Message too long\"\n"), std::string::npos) << agent->err();
}

TEST(Reflector, AnswersGoEachToTheirOwnSenderInOrder) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    UdpClient first(sandbox.ports.reflector), second(sandbox.ports.reflector);
    for (uint32_t i = 0; i < 20; ++i) (i % 2 ? second : first).send(probe(64, i));
    for (uint32_t i = 0; i < 20; i += 2) EXPECT_EQ(getWord(first.receive(3000), 2), i);
    for (uint32_t i = 1; i < 20; i += 2) EXPECT_EQ(getWord(second.receive(3000), 2), i);
}

}  // namespace
