#pragma once
// A crowd on an agent's web server, from the loopback of the caller's
// network: connections held open that send nothing or a request head a byte
// at a time (each opened again shortly after the server ends it), a client
// that fetches pages one after another as fast as they are answered, and a
// watcher that times the agent-to-agent status request over and over. Each
// counts what it met.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct WebLoadPlan {
    int port = 0;  // the agent's control port on 127.0.0.1
    int idleConnections = 250;
    int slowConnections = 250;
    int slowByteGapMs = 100;
    // The held connections come from these addresses in turn, so that the
    // cap on one client's connections is not what keeps the server free.
    std::vector<std::string> crowdAddresses{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    // The address of the page poller and of the status watcher.
    std::string clientAddress = "127.0.0.1";
    int statusGapMs = 10;
    int statusTimeoutMs = 5000;
};

// How the server ended a held connection, besides the status of a reply.
constexpr int kEndedWithoutReply = 0;
constexpr int kEndedByReset = -1;

struct WebLoadCounts {
    long opened = 0;        // held connections made, each new one after an end counted
    long openFailures = 0;  // refused at once
    int heldNow = 0;        // open at this moment
    int heldMost = 0;
    std::map<int, long> endings;  // ends of held connections by the reply's status
    long polls = 0;
    long pollFailures = 0;         // page fetches without their 200 reply
    std::vector<double> statusMs;  // each status request, from connect to the whole answer
    long statusFailures = 0;       // without the whole answer within statusTimeoutMs
};

// The ends in one word, as "408x12,closex1,resetx2" ("none" without any).
std::string endingsText(const std::map<int, long>& endings);

class WebLoad {
public:
    explicit WebLoad(const WebLoadPlan& plan);
    ~WebLoad();
    WebLoad(const WebLoad&) = delete;
    WebLoad& operator=(const WebLoad&) = delete;

    // From now on the poller fetches these paths in turn (none: it rests).
    void poll(const std::vector<std::string>& paths);
    WebLoadCounts counts() const;
    // Ends the crowd, the poller and the watcher; counts stay readable.
    void stop();

private:
    struct Held;
    void holdCrowd();
    void openHeld(Held& held, const std::string& address, long long now);
    void readHeld(Held& held, long long now);
    void pollPages();
    void watchStatus();
    bool rest(int ms);

    const WebLoadPlan plan;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> paths;
    WebLoadCounts figures;
    std::vector<std::thread> threads;
};
