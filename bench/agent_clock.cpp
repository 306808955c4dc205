// Times an agent's start and its end by 'q': starts `velmoagent -console`
// from a private copy of the program folder, with its own state root, on free
// loopback ports, and prints
//   pid <pid>
//   ports control <n> bandwidth <n> stream <n> reflector <n>
//   first_reply_ms <ms>     (from the start to the end of the first reply to GET /)
// then waits for a line (or the end) on its standard input, types 'q' into the
// agent's console and prints
//   q_to_exit_ms <ms> exit_code <n>
//
// Usage: agent_clock
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "support/sandbox.h"

namespace {

constexpr int kStartLimitMs = 10000;
constexpr int kExitLimitMs = 20000;

double nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The first complete reply to GET /, tried as soon as the port takes connections.
bool firstReply(int port, double startMs) {
    while (nowMs() - startMs < kStartLimitMs) {
        const int s = connectLoopback(port);
        if (s < 0) {
            usleep(100);
            continue;
        }
        if (httpExchangeOn(s, "GET / HTTP/1.0\r\n\r\n").status == 200) return true;
    }
    return false;
}

}  // namespace

int main() {
    Sandbox sandbox;
    const AgentPorts ports = sandbox.usePrivatePorts();
    const double startMs = nowMs();
    auto agent = sandbox.start({"-console"});
    if (!agent) {
        fprintf(stderr, "agent_clock: the agent could not be started\n");
        return 1;
    }
    printf("pid %d\n", static_cast<int>(agent->pid()));
    printf("ports control %d bandwidth %d stream %d reflector %d\n", ports.control, ports.bandwidth, ports.stream,
           ports.reflector);
    if (!firstReply(ports.control, startMs)) {
        fprintf(stderr, "agent_clock: no reply within %d ms; the agent said:\n%s%s", kStartLimitMs,
                agent->out().c_str(), agent->err().c_str());
        return 1;
    }
    printf("first_reply_ms %.1f\n", nowMs() - startMs);
    fflush(stdout);

    std::string line;
    std::getline(std::cin, line);
    const double quitMs = nowMs();
    agent->send("q");
    if (!agent->waitForExit(kExitLimitMs)) {
        fprintf(stderr, "agent_clock: the agent had not ended %d ms after 'q'\n", kExitLimitMs);
        return 1;
    }
    printf("q_to_exit_ms %.1f exit_code %d\n", nowMs() - quitMs, agent->exitCode());
    return 0;
}
