/*
 * Receives datagrams with their arrival time in wall clock nanoseconds. enableArrivalTimes() has
 * to come first on a socket; otherwise receiveStamped() reports the clock as read just after the
 * receive.
 */
#include "support/stamped_receive.h"

#include <string.h>
#include <time.h>

long long wallClockNs() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool enableArrivalTimes(int s) {
    const int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

ssize_t receiveStamped(int s, void* data, size_t size, void* from, socklen_t fromSize, long long& atNs) {
    // Aligned because cmsghdr structures are read in place.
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
        // Copied out, since the data need not be aligned for a timespec.
        memcpy(&t, CMSG_DATA(c), sizeof t);
        atNs = t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    return n;
}
