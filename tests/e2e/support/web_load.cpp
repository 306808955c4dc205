/*
 * Keeps an agent's web server busy from three threads started by the constructor: one works the
 * held connections in a single non-blocking poll loop, one fetches the wanted pages in turn, one
 * times status requests. The connections belong to the crowd thread alone and need no lock; the
 * wanted paths and the counts are shared under one mutex. The condition variable wakes the page
 * thread for new paths and cuts waits short when the load stops; stop() then joins the threads,
 * after which the counts no longer change.
 */
#include "support/web_load.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/sandbox.h"

namespace {

// A held connection the server ended is made again after this pause, so a
// refused one does not turn into a flood of its own.
const int kReopenGapMs = 100;
// How often the crowd looks at its connections at the least.
const int kCrowdTickMs = 10;
const int kPageTimeoutMs = 10000;
// Enough of a reply to read its status line.
const size_t kReplyKept = 64;

// A request head that never ends.
const std::string kSlowHeadStart = "GET /status HTTP/1.0\r\n";
const std::string kSlowHeadLine = "X-Slow: 1\r\n";

char slowHeadByte(size_t index) {
    if (index < kSlowHeadStart.size()) return kSlowHeadStart[index];
    return kSlowHeadLine[(index - kSlowHeadStart.size()) % kSlowHeadLine.size()];
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A connection to 127.0.0.1:port from source, on its way (non-blocking), or -1.
int connectFrom(const std::string& source, int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The source port stays 0, so the system picks a free one. A non-blocking connect may report
    // EINPROGRESS; how it ended shows later, when poll() marks the socket and readHeld() reads it.
    const bool started = s >= 0 && inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
                         bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                         (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS);
    if (started) return s;
    if (s >= 0) close(s);
    return -1;
}

// The status of the reply's first line; kEndedWithoutReply without one.
int replyStatus(const std::string& reply) {
    int status = kEndedWithoutReply;
    // The version is skipped without being counted, so 1 means a number was read: "HTTP/1.0 408
    // ..." gives 408.
    return sscanf(reply.c_str(), "HTTP/%*s %d", &status) == 1 ? status : kEndedWithoutReply;
}

}  // namespace

struct WebLoad::Held {
    int fd = -1;
    bool slow = false;
    size_t sent = 0;      // bytes of the endless head
    long long dueMs = 0;  // open: the next byte of a slow one; closed: the next open
    std::string reply;    // the first bytes the server sent
};

WebLoad::WebLoad(const WebLoadPlan& wanted) : plan(wanted) {
    threads.emplace_back([this] { holdCrowd(); });
    threads.emplace_back([this] { pollPages(); });
    threads.emplace_back([this] { watchStatus(); });
}

WebLoad::~WebLoad() { stop(); }

void WebLoad::stop() {
    {
        // Set under the mutex although it is atomic: otherwise pollPages() could test its
        // condition, miss the notify and wait without end, and the join below would hang.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

void WebLoad::poll(const std::vector<std::string>& wanted) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        paths = wanted;
    }
    wake.notify_all();
}

WebLoadCounts WebLoad::counts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return figures;
}

// Waits ms, or less when the load stops; false once it has.
bool WebLoad::rest(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
    return !stopping;
}

// A try that fails at once counts in opened as well as in openFailures. The first byte's delay
// comes from the running count: with a gap of 100 ms, connection 251 starts after 51 ms.
void WebLoad::openHeld(Held& held, const std::string& address, long long now) {
    held.fd = connectFrom(address, plan.port);
    held.sent = 0;
    held.reply.clear();
    std::lock_guard<std::mutex> lock(mutex);
    ++figures.opened;
    if (held.fd < 0) ++figures.openFailures;
    // Slow ones spread their bytes over the gap rather than send them together.
    held.dueMs = held.fd < 0 ? now + kReopenGapMs : now + figures.opened % std::max(plan.slowByteGapMs, 1);
}

void WebLoad::readHeld(Held& held, long long now) {
    char chunk[4096];
    const ssize_t n = recv(held.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        // Never keeps more than kReplyKept bytes: with 40 held and 100 read, 24 are added; with 64
        // held, none.
        held.reply.append(chunk,
                          std::min(static_cast<size_t>(n), kReplyKept - std::min(kReplyKept, held.reply.size())));
        // The server has answered: a slow one stops sending.
        held.dueMs = now + 3600 * 1000;
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // A reply outranks the way the connection closed: a reset after a 408 counts as 408. Without a
    // reply, a failed read counts as a reset and an orderly close as kEndedWithoutReply.
    const int ending = held.reply.empty() && n < 0 ? kEndedByReset : replyStatus(held.reply);
    close(held.fd);
    held.fd = -1;
    held.dueMs = now + kReopenGapMs;
    std::lock_guard<std::mutex> lock(mutex);
    ++figures.endings[ending];
}

void WebLoad::holdCrowd() {
    std::vector<Held> crowd(static_cast<size_t>(plan.idleConnections + plan.slowConnections));
    for (size_t i = 0; i < crowd.size(); ++i) crowd[i].slow = static_cast<int>(i) >= plan.idleConnections;
    std::vector<pollfd> waits(crowd.size());
    while (!stopping) {
        const long long now = nowMs();
        int open = 0;
        for (size_t i = 0; i < crowd.size(); ++i) {
            Held& held = crowd[i];
            if (held.fd < 0 && now >= held.dueMs) {
                openHeld(held, plan.crowdAddresses[i % plan.crowdAddresses.size()], now);
            } else if (held.fd >= 0 && held.slow && now >= held.dueMs) {
                const char byte = slowHeadByte(held.sent);
                // The count moves only when the byte was taken, so one refused while still
                // connecting is tried again. MSG_NOSIGNAL keeps a closed peer from killing the
                // process with SIGPIPE.
                if (send(held.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++held.sent;
                // Keeps to the schedule without catching up in a burst: due at 1000 with a gap of
                // 100, a send at 1003 makes the next due at 1100, one at 1250 at 1251.
                held.dueMs = std::max(held.dueMs + plan.slowByteGapMs, now + 1);
            }
            // poll() ignores a negative descriptor, so closed slots can stay in the array and the
            // indexes match the crowd's.
            waits[i] = {held.fd, POLLIN, 0};
            open += held.fd >= 0;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            figures.heldNow = open;
            figures.heldMost = std::max(figures.heldMost, open);
        }
        if (::poll(waits.data(), waits.size(), kCrowdTickMs) <= 0) continue;
        const long long seen = nowMs();
        for (size_t i = 0; i < crowd.size(); ++i) {
            if (waits[i].fd >= 0 && waits[i].revents != 0) readHeld(crowd[i], seen);
        }
    }
    for (Held& held : crowd) {
        if (held.fd >= 0) close(held.fd);
    }
}

void WebLoad::pollPages() {
    while (!stopping) {
        std::vector<std::string> turn;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !paths.empty(); });
            // Fetched from a copy, so the lock is free during requests; a new list counts from the
            // next turn.
            turn = paths;
        }
        for (const std::string& path : turn) {
            if (stopping) break;
            const HttpReply reply = httpGetFrom(plan.clientAddress.c_str(), plan.port, path, kPageTimeoutMs);
            std::lock_guard<std::mutex> lock(mutex);
            ++figures.polls;
            if (reply.status != 200) ++figures.pollFailures;
        }
    }
}

void WebLoad::watchStatus() {
    do {
        const auto start = std::chrono::steady_clock::now();
        const HttpReply reply = httpGetFrom(plan.clientAddress.c_str(), plan.port, "/status", plan.statusTimeoutMs);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const bool answered = reply.ok && reply.raw.find("Velmo agent status") != std::string::npos;
        // Released at the end of the loop body, before the condition calls rest(), which takes the
        // same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        figures.statusMs.push_back(ms);
        if (!answered) ++figures.statusFailures;
    } while (rest(plan.statusGapMs));
}

// Follows the map's ascending keys: {-1: 2, 408: 12} gives "resetx2,408x12".
std::string endingsText(const std::map<int, long>& endings) {
    std::string text;
    for (const auto& [status, count] : endings) {
        const std::string name = status == kEndedWithoutReply ? "close"
                                 : status == kEndedByReset    ? "reset"
                                                              : std::to_string(status);
        text += (text.empty() ? "" : ",") + name + "x" + std::to_string(count);
    }
    return text.empty() ? "none" : text;
}
