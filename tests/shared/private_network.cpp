// Runs a test program in a network namespace of its own, with only its own
// loopback, so tests that need the fixed ports of an installed agent never
// meet another agent (or another test) on this machine. Where the system
// does not allow one (not root), the program runs as it is and is told why
// in VELMO_NO_PRIVATE_NETWORK; such tests then skip with that reason.
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

bool bringLoopbackUp(std::string& why) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) why = std::string("the private loopback cannot be brought up: ") + strerror(errno);
    if (s >= 0) close(s);
    return up;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s program [arguments]\n", argv[0]);
        return 2;
    }
    std::string why;
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("no private network namespace (") + strerror(errno) + "; it needs root)";
    } else if (bringLoopbackUp(why)) {
        setenv("VELMO_PRIVATE_NETWORK", "1", 1);
    }
    if (!why.empty()) setenv("VELMO_NO_PRIVATE_NETWORK", why.c_str(), 1);
    execv(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
