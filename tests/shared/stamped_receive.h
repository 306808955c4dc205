#pragma once
// Receiving one datagram (or packet) with the time the kernel took it.
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

// The wall clock in nanoseconds, as those times are.
inline long long wallClockNs() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Turns the kernel's arrival times on for s.
inline bool enableArrivalTimes(int s) {
    const int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

// The datagram's length, or -1; from (fromSize bytes) gets its sender. atNs
// gets the kernel's arrival time, wall clock, or the time of the call where
// the kernel gave none.
inline ssize_t receiveStamped(int s, void* data, size_t size, void* from, socklen_t fromSize, long long& atNs) {
    alignas(cmsghdr) char control[128];
    iovec io{data, size};
    msghdr message{};
    message.msg_name = from;
    message.msg_namelen = fromSize;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(s, &message, 0);
    atNs = wallClockNs();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); n >= 0 && c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec t;
        memcpy(&t, CMSG_DATA(c), sizeof t);
        atNs = t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    return n;
}
