/*
 * Turns terminal keys, piped bytes and stop signals into one stream of keys. prepareConsoleKeys
 * blocks the signals and opens a descriptor for them; readConsoleKey then polls it together with
 * standard input, checking signals first. RawTerminal changes the terminal only for the length of
 * one read.
 */
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// While this is -1, poll skips the entry and only standard input is watched.
int signalFd = -1;
bool inputEnded = false;

// Switches the terminal to single keys without echo for one read.
class RawTerminal {
public:
    RawTerminal() : active_(isatty(0) && tcgetattr(0, &saved_) == 0) {
        if (!active_) return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &raw);
    }
    ~RawTerminal() {
        if (active_) tcsetattr(0, TCSANOW, &saved_);
    }

private:
    bool active_;
    termios saved_{};
};

}  // namespace

void prepareConsoleKeys() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    if (signalFd < 0) signalFd = signalfd(-1, &stop, SFD_CLOEXEC);
}

int readConsoleKey() {
    RawTerminal raw;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {0, POLLIN, 0}};
        int count = inputEnded ? 1 : 2;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return 'q';
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(signalFd, &info, sizeof info) > 0) return 'q';
        }
        // Tests for any event, since a hangup without data must also reach read, whose 0 marks the
        // end of input.
        if (count == 2 && fds[1].revents) {
            unsigned char key;
            ssize_t n = read(0, &key, 1);
            if (n == 1) return key;
            if (n < 0 && errno == EINTR) continue;
            inputEnded = true;
        }
    }
}
