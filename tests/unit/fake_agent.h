#pragma once
// A peer that plays another agent's control port, for the tests of the
// agent-to-agent client and of the test threads that use it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "shared/held_port.h"

// A status reply: version, its second line, bandwidth, stream and reflector ports.
inline const char* const kFakeAgentStatus = "2.1\r\nVelmo agent status\r\n5001\r\n5002\r\n5003\r\n0\r\n";

// A remote agent's control port as tests play it: accepts, counts, reads the
// request head, answers the scripted reply (a byte at a time every trickleMs
// when set) and closes.
class FakeAgent {
public:
    ~FakeAgent() {
        stopping = true;
        if (server.joinable()) server.join();
        if (listener >= 0) close(listener);
    }

    // Port 0: one the system chooses (see port()). false when the port is
    // already taken on this machine.
    bool listen(int port, in_addr_t on = htonl(INADDR_ANY)) {
        listener = holdPort(port, false, 16, on);
        if (listener < 0) return false;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
        server = std::thread([this] { serve(); });
        return true;
    }

    void answer(const std::string& text, int byteEveryMs = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        reply = text;
        trickleMs = byteEveryMs;
    }
    // The next request gets text, the ones after it the standing reply.
    void answerNext(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        nextReply = text;
    }
    // Stops listening once it has answered that many requests: the agent went away.
    void leaveAfter(int requests) { leavingAfter = requests; }
    int port() const { return boundPort; }
    int connections() const { return count; }
    // Connections that brought a request (a search may connect and leave).
    int requests() const { return requestCount; }
    std::string lastRequest() const {
        std::lock_guard<std::mutex> lock(mutex);
        return request;
    }

private:
    void serve() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            int s = accept(listener, nullptr, nullptr);
            if (s < 0) continue;
            ++count;
            std::string head = readHead(s);
            if (!head.empty()) ++requestCount;
            std::string text;
            int every;
            {
                std::lock_guard<std::mutex> lock(mutex);
                request = head;
                text = nextReply.empty() || head.empty() ? reply : nextReply;
                if (!head.empty()) nextReply.clear();
                every = trickleMs;
            }
            if (every > 0) {
                for (size_t i = 0; i < text.size() && !stopping; ++i) {
                    if (send(s, &text[i], 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(every));
                }
            } else {
                for (size_t sent = 0; sent < text.size();) {
                    ssize_t n = send(s, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
            }
            close(s);
            if (requestCount == leavingAfter) {
                close(listener);
                listener = -1;
                return;
            }
        }
    }

    static std::string readHead(int s) {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1) break;
            char chunk[512];
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            head.append(chunk, static_cast<size_t>(n));
        }
        return head;
    }

    int listener = -1;
    int boundPort = 0;
    std::thread server;
    std::atomic<bool> stopping{false};
    std::atomic<int> count{0};
    std::atomic<int> requestCount{0};
    std::atomic<int> leavingAfter{-1};
    mutable std::mutex mutex;
    std::string reply = kFakeAgentStatus;
    std::string nextReply;
    int trickleMs = 0;
    std::string request;
};
