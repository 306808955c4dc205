#pragma once
// The paced sender of a media stream that another agent's streaming test asked
// for: numbered packets of one size, due at fixed times after the first, sent
// to the requesting address until the time limit, a cancel or the shutdown.
#include <netinet/in.h>

#include <memory>

#include "agent/tests/shutdown_watch.h"
#include "agent/web/peer_limit.h"
#include "netlib/thread.h"

class TestResult;

class StreamServer : public Thread {
public:
    // Each requesting address may have a few streams at once, the agent a few more.
    static constexpr int MaxStreamsPerRequester = 4;
    static constexpr int MaxStreams = 16;

    // A server with a new result of this agent, which only the requester may
    // cancel; nullptr when the requester or the agent already runs as many
    // streams as it may, or no result could be made. Deletes itself when run.
    static StreamServer* make(const sockaddr_in& requester, int port, int packetSize, int flowRate, int dscp,
                              int reportInterval, int timeLimit);
    ~StreamServer() override;

    const std::shared_ptr<TestResult>& getTestResult() const { return result; }
    void Run() override;

private:
    StreamServer(PeerLimit::Slot slot, std::shared_ptr<TestResult> result,
                 const sockaddr_in& requester, int port, int packetSize, int flowRate, int dscp, int timeLimit);
    // Sends until the time limit, a cancel, the shutdown or a failed send; the packets sent.
    long long sendStream();
    bool stopRequested();
    // Sleeps until the packet is due; false when the stream is to stop first.
    bool waitUntil(long long dueMicros);

    PeerLimit::Slot slot;  // one of the requester's and the agent's streams
    std::shared_ptr<TestResult> result;
    sockaddr_in requester;
    int port;
    int packetSize;
    int flowRate;  // bytes per second
    int dscp;
    int timeLimit;
    ShutdownWatch shutdown;
};
