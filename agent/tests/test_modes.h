#pragma once
// What a test engine moves; the same numbers travel as word 3 of the UDP
// test packets.
constexpr int TcpStreamMode = 100;  // bandwidth test: one TCP stream
constexpr int UdpProbeMode = 101;   // response-time test: UDP probes
constexpr int UdpStreamMode = 102;  // streaming test: a paced UDP stream
