#pragma once
// Wall-clock time stamps carried by test packets and results, and the time
// texts of HTTP headers and logs.
#include <stdint.h>

#include <string>

struct Timestamp {
    int seconds = 0;       // since 1970-01-01 00:00:00 UTC
    int microseconds = 0;  // 0 to 999999
};

void currentTimestamp(Timestamp& stamp);

// A stamp as microseconds since 1970, and back. Inline: the stream
// statistics take several per packet.
inline int64_t timestampMicros(const Timestamp& stamp) {
    return static_cast<int64_t>(stamp.seconds) * 1000000 + stamp.microseconds;
}
inline Timestamp timestampFromMicros(int64_t micros) {
    Timestamp stamp;
    stamp.seconds = static_cast<int>(micros / 1000000);
    stamp.microseconds = static_cast<int>(micros % 1000000);
    return stamp;
}

// The time in UTC as "%a, %d %b %Y %H:%M:%S GMT".
std::string httpTimeText(long long secondsSince1970);
std::string currentGmtText();
