#include "netlib/timestamp.h"

#include <time.h>

#include <string>

void currentTimestamp(Timestamp& stamp) {
    // Worked out from the system's file time (100 ns units since 1601) in
    // double precision, the form the wire's peers have always used.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long fileTime =
        (static_cast<unsigned long long>(now.tv_sec) + 11644473600ull) * 10000000ull +
        static_cast<unsigned long long>(now.tv_nsec) / 100;
    double high = static_cast<double>(fileTime >> 32);
    double low = static_cast<double>(fileTime & 0xFFFFFFFFull);
    double value = high * 429.4967296 - 11644473600.0 + low * 0.0000001;
    stamp.seconds = static_cast<int>(value);
    int micro = static_cast<int>((value - stamp.seconds) * 1000000.0);
    stamp.microseconds = micro < 0 ? 0 : (micro > 999999 ? 999999 : micro);
}

std::string httpTimeText(long long secondsSince1970) {
    // Every reply writes one or two of these (its date and a file's): a
    // thread keeps its last two.
    struct Kept {
        long long seconds = -1;
        std::string text;
    };
    thread_local Kept kept[2];
    thread_local int older = 0;
    for (const Kept& k : kept) {
        if (k.seconds == secondsSince1970) return k.text;
    }
    time_t t = static_cast<time_t>(secondsSince1970);
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[500];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    Kept& replaced = kept[older];
    older = 1 - older;
    replaced.seconds = secondsSince1970;
    replaced.text = text;
    return replaced.text;
}

std::string currentGmtText() { return httpTimeText(static_cast<long long>(time(nullptr))); }
