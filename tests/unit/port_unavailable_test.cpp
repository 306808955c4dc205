// The sentence an agent that cannot open a port ends with: the port, the
// server, and why in words a user can act on.
#include "agent/core/port_unavailable.h"

#include <gtest/gtest.h>

#include <string>

TEST(PortUnavailable, SaysWhichPortWhichServerAndWhy) {
    struct Case {
        int port;
        const char* server;
        int socketError;
        const char* sentence;
    };
    const Case cases[] = {
        {4047, kReflectorName, 10048, "Port 4047 (response time packet reflector) is in use by another program."},
        {80, kWebServerName, 10013,
         "Port 80 (web server) cannot be opened: permission denied (ports below 1024 need administrator rights)."},
        {4045, kBandwidthListenerName, 10013, "Port 4045 (TCP bandwidth test listener) cannot be opened: permission denied."},
        {4044, kWebServerName, 10024, "Port 4044 (web server) cannot be opened: Too many open files."},
        // The table's texts that end with a full stop do not get a second one.
        {4044, kWebServerName, 10060, "Port 4044 (web server) cannot be opened: Connection timed out."},
    };
    for (const Case& c : cases) {
        PortUnavailable failure(c.port, c.server, c.socketError);
        EXPECT_STREQ(failure.what(), c.sentence);
        EXPECT_EQ(failure.getSocketError(), c.socketError);
    }
}

TEST(PortUnavailable, ASocketFailureWhileOpeningBecomesOneForThatPortAndServer) {
    try {
        openServerPort(4046, kReflectorName, [] { throw SocketException("Address already in use", 10048, 1); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const PortUnavailable& e) {
        EXPECT_STREQ(e.what(), "Port 4046 (response time packet reflector) is in use by another program.");
    }
    bool opened = false;
    EXPECT_NO_THROW(openServerPort(4046, kReflectorName, [&] { opened = true; }));
    EXPECT_TRUE(opened);
}
