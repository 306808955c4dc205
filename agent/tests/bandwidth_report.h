#pragma once
// The interval rows and the final figures of one TCP stream, written into its
// test result. Times are microseconds of the monotonic clock; byte counts and
// rates are 64-bit throughout.
#include <stdint.h>

#include <string>

class TestResult;

class BandwidthReport {
public:
    BandwidthReport(TestResult& result, char format) : result(result), format(format) {}

    // Starts the timing. Rows come every whole second of interval, and never
    // more often than once a second; an interval of 0 gives no rows.
    void start(int64_t nowUs, double interval);
    // After each send or receive, with the time just taken and the bytes
    // counted before it.
    void check(int64_t packetTimeUs, int64_t totalBytes) {
        if (rowsEnabled && packetTimeUs > nextUs) writeRow(packetTimeUs, totalBytes);
    }
    // The final figures and state 1004; a note, when given, is one more
    // sentence of the final results.
    void finish(int64_t endUs, int64_t totalBytes, const std::string& note);

private:
    void writeRow(int64_t packetTimeUs, int64_t totalBytes);

    TestResult& result;
    const char format;
    bool rowsEnabled = false;
    int64_t periodUs = 0;
    int64_t startUs = 0;
    int64_t lastUs = 0;
    int64_t nextUs = 0;
    int64_t bytesAtLastRow = 0;
};
