#pragma once
// Receiving one datagram (or packet) with the time the kernel took it.
#include <sys/socket.h>
#include <sys/types.h>

// Turns the kernel's arrival times on for s.
bool enableArrivalTimes(int s);
// The datagram's length, or -1; from (fromSize bytes) gets its sender. atNs
// gets the kernel's arrival time, wall clock, or the time of the call where
// the kernel gave none.
ssize_t receiveStamped(int s, void* data, size_t size, void* from, socklen_t fromSize, long long& atNs);
// The wall clock in nanoseconds, as those times are.
long long wallClockNs();
