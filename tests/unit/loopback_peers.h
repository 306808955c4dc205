#pragma once
// Peers of the test's own for the network tests, on free loopback ports:
// they count what arrives independently of the agent's code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "shared/stamped_receive.h"
#include "shared/wait_until.h"

namespace loopback {

using Clock = std::chrono::steady_clock;

inline sockaddr_in address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline int boundPort(int s) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A socket of that kind bound to a free loopback port, with receive buffer
// bytes when given.
inline int boundSocket(int type, int& port, int receiveBuffer = 0) {
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a = address(0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    port = boundPort(s);
    return s;
}

// A port of that kind on which nothing listens (bound once, then freed).
inline int unusedPort(int type) {
    int port = 0;
    close(boundSocket(type, port));
    return port;
}

// Accepts one TCP stream and reads it to its end, at most bytesPerSecond
// (0: as fast as it comes), counting bytes and the time from the first byte
// to the end; then closes, as the agent's listener does. With stopAfterBytes
// it reads no more once it has that many, and holds the connection until it
// goes.
class CountingSink {
public:
    explicit CountingSink(long long bytesPerSecond = 0, long long stopAfterBytes = 0)
        : rate(bytesPerSecond), stopAfter(stopAfterBytes) {
        // A paced or stopping reader keeps little in flight.
        listener = boundSocket(SOCK_STREAM, port, rate > 0 || stopAfter > 0 ? 64 * 1024 : 0);
        ::listen(listener, 4);
        reader = std::thread([this] { serve(); });
    }
    ~CountingSink() {
        stopping = true;
        reader.join();
        close(listener);
    }
    // Waits until the stream has ended; false after timeoutMs.
    bool waitForEnd(int timeoutMs) {
        return waitUntil([this] { return ended.load(); }, timeoutMs, 5);
    }

    int port = 0;
    std::atomic<long long> bytes{0};
    std::atomic<double> seconds{0};
    std::atomic<bool> ended{false};

private:
    void serve() {
        int s = -1;
        while (s < 0 && !stopping) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20) == 1) s = accept(listener, nullptr, nullptr);
        }
        if (s < 0) return;
        char chunk[65536];
        Clock::time_point first{};
        while (!stopping) {
            if (stopAfter > 0 && bytes >= stopAfter) {
                // Reads nothing more: only looks now and then whether it may go.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            if (bytes == 0) first = Clock::now();
            bytes += n;
            if (rate > 0) std::this_thread::sleep_until(first + std::chrono::microseconds(bytes * 1000000 / rate));
        }
        seconds = std::chrono::duration<double>(Clock::now() - first).count();
        ended = true;
        close(s);
    }

    long long rate;
    long long stopAfter;
    int listener;
    std::atomic<bool> stopping{false};
    std::thread reader;
};

// Answers probes like a reflector, written from the wire format alone: sends
// each answer holdMs after the kernel took its probe (answers overlap, so
// every one is held the same), stamps both reflector times as it sends (no
// delay of its own), and drops every dropEvery-th datagram (0: none). Counts
// both, and how long the answers were held in truth.
class CountingReflector {
public:
    CountingReflector(int holdMs, int dropEvery) : holdNs(holdMs * 1000000LL), drop(dropEvery) {
        s = boundSocket(SOCK_DGRAM, port);
        enableArrivalTimes(s);
        worker = std::thread([this] { serve(); });
    }
    ~CountingReflector() {
        stopping = true;
        worker.join();
        close(s);
    }

    // The hold asked, and more where a busy machine kept this thread from its time.
    double meanHoldMs() const { return answered ? heldNs / 1e6 / answered : 0; }

    int port = 0;
    std::atomic<int> received{0};
    std::atomic<int> answered{0};

private:
    struct Held {
        long long arrivedNs;
        sockaddr_in from;
        std::vector<unsigned char> bytes;
    };

    static void putWord(unsigned char* packet, int index, uint32_t value) {
        uint32_t wire = htonl(value);
        memcpy(packet + 4 * index, &wire, 4);
    }

    void answer(Held& held) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        for (int word : {7, 9}) {
            putWord(held.bytes.data(), word, static_cast<uint32_t>(now.tv_sec));
            putWord(held.bytes.data(), word + 1, static_cast<uint32_t>(now.tv_nsec / 1000));
        }
        sendto(s, held.bytes.data(), held.bytes.size(), 0, reinterpret_cast<sockaddr*>(&held.from), sizeof held.from);
        heldNs += wallClockNs() - held.arrivedNs;
        ++answered;
    }

    void serve() {
        std::deque<Held> waiting;
        while (!stopping) {
            int waitMs = 20;
            if (!waiting.empty()) {
                const long long leftNs = waiting.front().arrivedNs + holdNs - wallClockNs();
                waitMs = leftNs <= 0 ? 0 : static_cast<int>(std::min(20LL, (leftNs + 999999) / 1000000));
            }
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, waitMs) == 1) {
                Held held{0, {}, std::vector<unsigned char>(4096)};
                ssize_t n = receiveStamped(s, held.bytes.data(), held.bytes.size(), &held.from, sizeof held.from,
                                           held.arrivedNs);
                if (n < 44) continue;
                held.bytes.resize(static_cast<size_t>(n));
                int count = ++received;
                if (drop == 0 || count % drop != 0) waiting.push_back(std::move(held));
            }
            while (!waiting.empty() && waiting.front().arrivedNs + holdNs <= wallClockNs()) {
                answer(waiting.front());
                waiting.pop_front();
            }
        }
    }

    long long holdNs;
    int drop;
    int s;
    std::atomic<long long> heldNs{0};
    std::atomic<bool> stopping{false};
    std::thread worker;
};

}  // namespace loopback
