/*
 * Stands between a prober and a reflector with two threads: one forwards status requests over TCP,
 * the other holds and forwards datagrams both ways. The constructor makes and binds the sockets in
 * their namespaces and only then starts the threads. Each datagram that is not dropped goes into a
 * queue ordered by due time, counted from its arrival, and leaves when that time comes. Counters
 * that belong together and the set of answered probes are shared under countsMutex, the rest are
 * atomics. The destructor stops and joins both threads before it closes any socket.
 */
#include "support/delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "support/sandbox.h"
#include "shared/stamped_receive.h"

namespace {

// The last stretch before a datagram is due is waited out awake: waking
// from a sleep can take longer than that.
const long long kAwakeNs = 300000;

bool bindTo(int s, const std::string& address, int port) {
    const sockaddr_in a = ipv4Address(address, port);
    // A relay made after another on the same ports finds their connections still closing.
    const int on = 1;
    // A negative socket fails here before any call is made on it, so the constructor can pass its
    // sockets in unchecked.
    return s >= 0 && setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
           bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// A request head, read until its blank line (or the peer's end), bounded in time.
std::string readRequestHead(int s) {
    // Ends early after two seconds of silence, on an error or once 8192 bytes are reached, and
    // returns what has come so far, which may be partial or empty.
    std::string head;
    char chunk[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) break;
        const ssize_t n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
    }
    return head;
}

// A datagram held until it is due.
struct Held {
    bool towardReflector;
    std::vector<char> bytes;
    long long arrivedNs;
};

// The sequence number of a probe or its reply (word 2), or -1 when too short.
long long sequenceOf(const char* datagram, size_t length) {
    // Word 2 starts after two 4-byte words, at byte 8, and ends at byte 12. The result is wider
    // than the 32-bit number, so even the largest sequence number stays positive and cannot be
    // taken for -1.
    if (length < 12) return -1;
    uint32_t word;
    memcpy(&word, datagram + 8, sizeof word);
    return ntohl(word);
}

}  // namespace

DelayRelay::DelayRelay(const NetNamespace& frontNs, const std::string& frontAddress, const NetNamespace& backNs,
                       int basePort, std::chrono::microseconds delay, const Mangling& how)
    : back(backNs), base(basePort), delayNs(delay.count() * 1000), mangling(how), draws(how.seed) {
    controlListener = frontNs.socket(AF_INET, SOCK_STREAM);
    front = frontNs.socket(AF_INET, SOCK_DGRAM);
    reflector = back.socket(AF_INET, SOCK_DGRAM);
    const sockaddr_in reflectorAddress = ipv4Address("127.0.0.1", base + 3);
    // Held from when the kernel took each datagram, however late this thread reads it.
    for (int s : {front, reflector}) enableArrivalTimes(s);
    // Connecting the datagram socket fixes its peer: send needs no address, and the kernel
    // delivers only what comes from the reflector's port.
    listening_ = bindTo(controlListener, frontAddress, base) && listen(controlListener, 8) == 0 &&
                 bindTo(front, frontAddress, base + 3) && reflector >= 0 &&
                 connect(reflector, reinterpret_cast<const sockaddr*>(&reflectorAddress), sizeof reflectorAddress) == 0;
    // The threads read listening_ without a lock, so it must have its final value before they
    // start. When it is false both loops end at once, and the destructor can still join them.
    statusThread = std::thread([this] { relayStatus(); });
    datagramThread = std::thread([this] { relayDatagrams(); });
}

DelayRelay::~DelayRelay() {
    // The order matters: the threads use the sockets until they are joined, and a descriptor
    // closed earlier could be reused for something else while they still poll it.
    stopping = true;
    statusThread.join();
    datagramThread.join();
    for (int s : {controlListener, front, reflector}) {
        if (s >= 0) close(s);
    }
}

void DelayRelay::relayStatus() {
    while (!stopping && listening_) {
        pollfd p{controlListener, POLLIN, 0};
        // The short timeout lets the loop look at stopping again when nobody asks.
        if (poll(&p, 1, 50) != 1) continue;
        const int asker = accept4(controlListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (asker < 0) continue;
        const std::string request = readRequestHead(asker);
        const int agent = connectInside(back, "127.0.0.1", base);
        if (agent >= 0 && !request.empty()) {
            ++statusRequests_;
            // MSG_NOSIGNAL turns a peer that has already closed into a failed send; without it
            // SIGPIPE could end the whole test.
            send(agent, request.data(), request.size(), MSG_NOSIGNAL);
            // The end of the reply is known only by the agent closing its side, so each request
            // gets its own connection to the agent.
            const std::string reply = readUntilClosed(agent, 10000);
            send(asker, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        if (agent >= 0) close(agent);
        close(asker);
    }
}

RelayCounts DelayRelay::counts() {
    std::lock_guard<std::mutex> lock(countsMutex);
    RelayCounts now = counts_;
    // Taken from the set's size, so a probe whose reply was passed twice counts once here and
    // twice in repliesPassed.
    now.probesAnswered = static_cast<long long>(answered.size());
    return now;
}

int DelayRelay::copiesOf(bool& holdLonger) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::lock_guard<std::mutex> lock(countsMutex);
    holdLonger = false;
    // The draws lie from 0 up to but not including 1, so a chance of 0 never strikes and a chance
    // of 1 always does. A dropped datagram returns before the other draws and is never also
    // counted as duplicated or reordered.
    if (chance(draws) < mangling.drop) {
        ++counts_.dropped;
        return 0;
    }
    int copies = 1;
    if (chance(draws) < mangling.duplicate) {
        ++counts_.duplicated;
        copies = 2;
    }
    if (chance(draws) < mangling.reorder) {
        ++counts_.reordered;
        holdLonger = true;
    }
    return copies;
}

void DelayRelay::countReplyPassed(const char* datagram, size_t length) {
    std::lock_guard<std::mutex> lock(countsMutex);
    ++counts_.repliesPassed;
    const long long sequence = sequenceOf(datagram, length);
    // A reply too short for a sequence number still counts as passed, but answers no probe.
    if (sequence >= 0) answered.insert(static_cast<uint32_t>(sequence));
}

// One thread both ways: datagrams go out in the order in which they fall due
// (those held alike, in the order of arrival).
void DelayRelay::relayDatagrams() {
    // Keyed by due time in nanoseconds. Entries with equal keys keep their order of insertion,
    // which is what keeps datagrams held alike in order.
    std::multimap<long long, Held> held;
    sockaddr_in prober{};
    bool proberKnown = false;
    while (!stopping && listening_) {
        long long waitNs = 50000000;
        // Sleeps until 0.3 ms before the first datagram is due: one due in 10 ms gives a wait of
        // 9.7 ms. A time already past gives 0, so ppoll only looks at the sockets. With nothing
        // held, the 50 ms above bounds the time until stopping is seen.
        if (!held.empty()) waitNs = std::max(0LL, held.begin()->first - wallClockNs() - kAwakeNs);
        const timespec wait{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
        pollfd sockets[2] = {{front, POLLIN, 0}, {reflector, POLLIN, 0}};
        if (ppoll(sockets, 2, &wait, nullptr) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!(sockets[i].revents & POLLIN)) continue;
                // Larger than any UDP payload over IPv4, so no datagram is cut short.
                Held datagram{i == 0, std::vector<char>(65536), 0};
                sockaddr_in from{};
                long long arrivedNs = 0;
                const ssize_t n = receiveStamped(sockets[i].fd, datagram.bytes.data(), datagram.bytes.size(), &from,
                                                 sizeof from, arrivedNs);
                if (n < 0) continue;  // an error queued by an earlier send
                datagram.bytes.resize(static_cast<size_t>(n));
                datagram.arrivedNs = arrivedNs;
                if (i == 0) {
                    // Replies go to whoever sent the latest probe, so the relay serves one prober
                    // at a time.
                    prober = from;
                    proberKnown = true;
                    // This lock must end with the block: copiesOf takes the same mutex, which is
                    // not recursive.
                    std::lock_guard<std::mutex> lock(countsMutex);
                    ++counts_.probesIn;
                }
                bool holdLonger = false;
                const int copies = copiesOf(holdLonger);
                // With a delay of 5 ms and a reorderHold of 2 ms, a datagram chosen for reordering
                // is due 7 ms after its arrival; one arriving 1 ms later and held normally is due
                // at 6 ms on the same scale and overtakes it.
                const long long dueNs = arrivedNs + delayNs + (holdLonger ? mangling.reorderHold.count() * 1000 : 0);
                // Extra copies are made first because the last emplace moves the bytes away. For
                // two copies the loop runs once; for none, neither line queues anything.
                for (int copy = 1; copy < copies; ++copy) held.emplace(dueNs, datagram);
                if (copies > 0) held.emplace(dueNs, std::move(datagram));
            }
        }
        while (!held.empty() && held.begin()->first - wallClockNs() <= kAwakeNs) {
            const long long dueNs = held.begin()->first;
            const Held& due = held.begin()->second;
            while (wallClockNs() < dueNs) {
            }
            bool passed = false;
            if (due.towardReflector) {
                passed = send(reflector, due.bytes.data(), due.bytes.size(), 0) >= 0;
                if (passed) ++probesPassed_;
            } else if (proberKnown && sendto(front, due.bytes.data(), due.bytes.size(), 0,
                                             reinterpret_cast<const sockaddr*>(&prober), sizeof prober) >= 0) {
                passed = true;
                ++repliesPassed_;
                countReplyPassed(due.bytes.data(), due.bytes.size());
            }
            if (passed) {
                // Only datagrams really sent enter the sum and the count, so failed sends do not
                // shift the mean.
                heldNs_ += wallClockNs() - due.arrivedNs;
                ++passes_;
            }
            // Erased whether or not the send succeeded: nothing is tried twice. The reference due
            // is invalid from here on.
            held.erase(held.begin());
        }
    }
}
