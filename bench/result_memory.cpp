// The response-time benchmark's in-process half: one result fed a test's
// replies as the reply reader feeds them (by default an hour at a pause of
// 1 ms: 3,600,000), then one line of figures:
//   replies rows_kept heap_bytes table_bytes seconds
// heap_bytes is what the result holds (heap in use after, less before);
// table_bytes the size of its report table as the results page shows it.
//
// Usage: result_memory [replies]
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>

#include "agent/results/test_result.h"

namespace {

// Heap in use, the blocks the allocator maps on their own included.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double secondsNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

Timestamp stampAt(long long micros) {
    Timestamp t;
    t.seconds = static_cast<int>(micros / 1000000);
    t.microseconds = static_cast<int>(micros % 1000000);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const long long replies = argc > 1 ? atoll(argv[1]) : 3600000;
    const size_t before = heapInUse();
    const double start = secondsNow();
    auto result = std::make_unique<TestResult>();
    result->testType = TestTypeResponse;
    result->setReportColumns({"Report", "Min:Sec", "Packets<br>Sent / Received", "Travel time<br>(Each way)",
                              "Delay time<br>at remote reflector", "Average travel time<br>for all packets"});
    result->setState(TestRunning);
    const long long base = 1700000000LL * 1000000;
    for (long long i = 0; i < replies; ++i) {
        // A probe a millisecond, back after 300 us with 20 us in the reflector.
        const long long sent = base + i * 1000;
        result->countPacketSent();
        result->onReply(static_cast<uint32_t>(i), stampAt(sent), stampAt(sent + 140), stampAt(sent + 160),
                        stampAt(sent + 300));
    }
    result->finishResponse();
    const size_t held = heapInUse() - before;
    int rows = 0;
    while (result->getReportRow(rows)) ++rows;
    const size_t table = result->getReportTableHtml().size();
    printf("%lld %d %zu %zu %.2f\n", replies, rows, held, table, secondsNow() - start);
    return 0;
}
