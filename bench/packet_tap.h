#pragma once
// The benchmarks' own view of the wire: a packet socket on one interface that
// hands over the IPv4 UDP datagrams arriving there with the kernel's arrival
// times, so a figure can be checked without the agents' help. It ends once
// the traffic it watches has been silent for a second after it began, or at
// its time limit.
#include <stdint.h>

struct UdpArrival {
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    const uint8_t* payload = nullptr;
    int length = 0;
    int64_t arrivalNanos = 0;  // wall clock, as the packets' own stamps
};

// A tap's command line: <interface> <UDP port> <seconds at most>.
struct TapArguments {
    const char* interfaceName = nullptr;
    long port = 0;
    double seconds = 0;
};
// false, after the usage (naming the port as portName) or the fault on
// standard error, when the command line is not one.
bool readTapArguments(int argc, char** argv, const char* tool, const char* portName, TapArguments& arguments);

class PacketTap {
public:
    // Watches the interface for at most limitSeconds; prints why it cannot.
    PacketTap(const char* interface, double limitSeconds);
    ~PacketTap();
    PacketTap(const PacketTap&) = delete;
    PacketTap& operator=(const PacketTap&) = delete;

    bool watching() const { return s >= 0; }
    // The next datagram that arrives (not one leaving), or false once the
    // time limit has passed or the watched traffic has fallen silent.
    bool next(UdpArrival& arrival);
    // The caller saw a datagram of the traffic it watches.
    void sawTraffic();

private:
    int s = -1;
    int64_t endNanos = 0;
    int64_t lastTrafficNanos = 0;
    uint8_t packet[65536];
};
