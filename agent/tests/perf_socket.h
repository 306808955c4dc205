#pragma once
// The engine of one direction of a bandwidth or response-time test: it moves
// the bytes over a socket that the test has already connected, measures them
// and writes report rows and final results into the test's result.
//   TCP stream (mode 100): Send writes the stream, Recv reads it.
//   UDP probes (mode 101): Send writes numbered probes, Recv reads the replies.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/tests/perf_settings.h"
#include "agent/tests/shutdown_watch.h"

class DeliveryWatch;
class Socket;
class TestResult;

class PerfSocket {
public:
    // The socket is not owned: whoever made it closes it.
    PerfSocket(int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result);

    // The value as "%d" text, through PerfSettings::interpret.
    void setOption(char letter, int value);
    PerfSettings& settings() { return options; }
    void setPacketGap(int ms) { packetGap = ms; }
    int getPacketGap() const { return packetGap; }
    // The TCP receiver's time runs from this moment (monotonicMicros) rather
    // than from the start of its loop: for a stream that began arriving earlier.
    void startClockAt(int64_t monotonicUs) { clockStartUs = monotonicUs; }
    // A sentence for the final results when the caller already knows why the
    // stream will fail (a refused connect); the first one given stands.
    void noteFailure(const std::string& sentence);

    // Each ends with the result in state 1004.
    void Send();
    void Recv();

private:
    // What reached the receiver of a TCP stream, when, and a sentence for
    // the final results when its close did not confirm it.
    struct Delivery {
        int64_t bytes;
        int64_t atUs;
        std::string note;
    };
    void sendTcp();
    void recvTcp();
    Delivery awaitDelivery(DeliveryWatch& delivery, int64_t sentBytes, int64_t latestUs);
    int64_t awaitReceiverClose(DeliveryWatch& delivery, int64_t sentBytes, int64_t latestUs);
    void sendProbes();
    void recvProbes();
    void awaitLateReplies();
    void makeBuffer();
    // Shutdown, cancel or a finished test.
    bool shouldStop(int64_t nowUs);
    void sleepUnlessStopped(int ms);

    const int mode;
    Socket& socket;
    const bool udp;
    std::shared_ptr<TestResult> result;
    PerfSettings options;
    std::vector<uint8_t> buffer;
    int packetGap = 200;
    ShutdownWatch shutdown;
    std::string failureNote;
    int64_t clockStartUs = 0;
};
