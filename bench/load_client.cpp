// The load benchmark's crowd (tests/e2e/support/web_load.h) as a program:
// holds an agent's web server on 127.0.0.1 with idle and slow connections,
// fetches the given pages one after another as fast as they are answered,
// and times the status request, until it gets SIGTERM or SIGINT (or its time
// runs out). Says "load_client: holding" on standard error once all its
// connections are open. SIGUSR1 marks the end of the crowd's arrival: the
// status requests before it are counted apart. At the end prints one line:
//   opened open_failures held_most ended_408 ended_503 ended_other endings
//   polls polls_per_s (after SIGUSR1) poll_failures
//   arrival_status_answers arrival_status_max_ms (before SIGUSR1)
//   status_answers status_median_ms status_p99_ms status_max_ms status_failures (after it)
//
// Usage: load_client <control port> [--idle N] [--slow N] [--seconds S] [--poll PATH]...
//   (--idle 0 --slow 0 and no --poll: the status request alone)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "shared/quantile.h"
#include "support/web_load.h"

namespace {

[[noreturn]] void usage(const char* why) {
    fprintf(stderr,
            "load_client: %s\nusage: load_client <control port> [--idle N] [--slow N] [--seconds S] [--poll PATH]...\n",
            why);
    exit(2);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long endedWith(const std::map<int, long>& endings, int status) {
    const auto found = endings.find(status);
    return found == endings.end() ? 0 : found->second;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage("no port");
    WebLoadPlan plan;
    plan.port = atoi(argv[1]);
    if (plan.port < 1 || plan.port > 65535) usage("bad port");
    double seconds = 600;
    std::vector<std::string> pages;
    for (int i = 2; i < argc; ++i) {
        if (i + 1 >= argc) usage("an option without its value");
        const char* value = argv[++i];
        if (strcmp(argv[i - 1], "--idle") == 0) {
            plan.idleConnections = atoi(value);
        } else if (strcmp(argv[i - 1], "--slow") == 0) {
            plan.slowConnections = atoi(value);
        } else if (strcmp(argv[i - 1], "--seconds") == 0) {
            seconds = strtod(value, nullptr);
        } else if (strcmp(argv[i - 1], "--poll") == 0) {
            pages.push_back(value);
        } else {
            usage("unknown option");
        }
    }
    if (plan.idleConnections < 0 || plan.slowConnections < 0 || seconds <= 0) usage("bad count or time");

    // The load's threads leave the signals to this one.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    const auto start = std::chrono::steady_clock::now();
    WebLoad load(plan);
    load.poll(pages);
    const int crowd = plan.idleConnections + plan.slowConnections;
    bool holding = false;
    // What had happened when the crowd had arrived.
    WebLoadCounts arrival;
    auto arrivedAt = start;
    bool arrived = false;
    const timespec tick{0, 50 * 1000 * 1000};
    while (secondsSince(start) < seconds) {
        const int signal = sigtimedwait(&endSignals, nullptr, &tick);
        if (signal == SIGTERM || signal == SIGINT) break;
        if (signal == SIGUSR1 && !arrived) {
            arrived = true;
            arrival = load.counts();
            arrivedAt = std::chrono::steady_clock::now();
        }
        if (!holding && load.counts().heldNow >= crowd) {
            holding = true;
            fprintf(stderr, "load_client: holding %d connections\n", crowd);
        }
    }
    load.stop();

    const WebLoadCounts c = load.counts();
    const auto arrivalEnd = c.statusMs.begin() + static_cast<long>(arrival.statusMs.size());
    const std::vector<double> after(arrivalEnd, c.statusMs.end());
    long others = 0;
    for (const auto& [status, count] : c.endings) others += status == 408 || status == 503 ? 0 : count;
    printf(
        "opened=%ld open_failures=%ld held_most=%d ended_408=%ld ended_503=%ld ended_other=%ld endings=%s "
        "polls=%ld polls_per_s=%.1f poll_failures=%ld "
        "arrival_status_answers=%zu arrival_status_max_ms=%.3f "
        "status_answers=%zu status_median_ms=%.3f status_p99_ms=%.3f status_max_ms=%.3f status_failures=%ld\n",
        c.opened, c.openFailures, c.heldMost, endedWith(c.endings, 408), endedWith(c.endings, 503), others,
        endingsText(c.endings).c_str(), c.polls, static_cast<double>(c.polls - arrival.polls) / secondsSince(arrivedAt),
        c.pollFailures, arrival.statusMs.size(), quantile(arrival.statusMs, 1.0), after.size(), quantile(after, 0.5),
        quantile(after, 0.99), quantile(after, 1.0), c.statusFailures);
    return 0;
}
