#pragma once
// Wall-clock time stamps carried by test packets and results, and the time
// texts of HTTP headers and logs.
#include <string>

struct Timestamp {
    int seconds = 0;       // since 1970-01-01 00:00:00 UTC
    int microseconds = 0;  // 0 to 999999
};

void currentTimestamp(Timestamp& stamp);

// The time in UTC as "%a, %d %b %Y %H:%M:%S GMT".
std::string httpTimeText(long long secondsSince1970);
std::string currentGmtText();
