#pragma once
// The agent's shutdown state for loops that run per packet: reading it takes
// the application's lock and more, so it is read at most every 10 ms and,
// once seen, kept. The loop's socket calls fail at once after a shutdown.
// One watch per thread.
#include <stdint.h>

class ShutdownWatch {
public:
    bool seen(int64_t nowMicros);
    bool seen();

private:
    int64_t nextCheckMicros = 0;
    bool shutdownSeen = false;
};
