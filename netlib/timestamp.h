#pragma once
// Wall-clock time stamps carried by test packets and results.

struct Timestamp {
    int seconds = 0;       // since 1970-01-01 00:00:00 UTC
    int microseconds = 0;  // 0 to 999999
};

void currentTimestamp(Timestamp& stamp);
