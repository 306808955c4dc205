/*
 * Unshares the network namespace, then raises the new one's loopback through ioctl calls on a
 * throwaway socket.
 */
#include "shared/private_network.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

bool enterPrivateNetwork(std::string& reason) {
    if (unshare(CLONE_NEWNET) != 0) {
        reason = std::string("no private network namespace here (") + strerror(errno) + "; it needs root)";
        return false;
    }
    // Opened only after unshare: a socket stays in the namespace it was created in.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    // Comes before close, which may overwrite errno.
    if (!up) reason = std::string("the private loopback did not come up: ") + strerror(errno);
    if (s >= 0) close(s);
    // Even on false here, the thread has already left its old network.
    return up;
}
